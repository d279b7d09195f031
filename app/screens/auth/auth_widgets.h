#pragma once
// Small view parts of the sign-in screens: the link rows, and the toast glue between a
// screen's state and its view.

#include "components/icons.h"
#include "services/toast.h"

#include <QWidget>

class QLabel;

// An icon and a short text in the link colour, for a Pressable.
class LinkRow : public QWidget {
    Q_OBJECT
public:
    LinkRow(icons::Icon icon, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }
    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    icons::Icon m_icon;
    QLabel *m_label;
};

// Shows a toast of `kind` over the window of `context`.
void showToast(QWidget *context, ToastKind kind, const QString &text);
