#pragma once
// Pieces the routing-rule and chained-proxy editor sheets share: the small label over a
// field, the note under one, and the closing row of a red outlined delete button (for a
// stored entry) beside a filled save button twice its width.

#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

QLabel *editorFieldLabel(const QString &key);
QLabel *editorNote(const QString &key);

struct EditorButtons {
    QHBoxLayout *row = nullptr;
    QPushButton *remove = nullptr; // null for a new entry
    QPushButton *save = nullptr;
};
// `deleteKey` is the delete button's text; without `onDelete` there is no delete button.
EditorButtons editorButtons(QWidget *owner, const QString &deleteKey, std::function<void()> onDelete,
                            std::function<void()> onSave);
