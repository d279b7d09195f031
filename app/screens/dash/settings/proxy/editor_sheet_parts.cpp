/*
 * Creates translated, styled widgets for the editor sheets and returns them without a parent, so
 * the caller has to place them in a layout that takes ownership.
 */
#include "screens/dash/settings/proxy/editor_sheet_parts.h"

#include "app_theme.h"
#include "platform/localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QLabel *editorFieldLabel(const QString &key) {
    auto *l = new QLabel(translate(key));
    const AppTheme &t = AppTheme::current();
    // The muted colour may be unset in a theme; an invalid QColor would give black as its name,
    // hence the fallback.
    l->setStyleSheet(QStringLiteral("font-size:12px; font-weight:600; color:%1;")
                         .arg((t.onSurfaceMuted.isValid() ? t.onSurfaceMuted : t.onSurface).name()));
    return l;
}

QLabel *editorNote(const QString &key) {
    auto *l = new QLabel(translate(key));
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-size:11px;"));
    return l;
}

// `owner` is the context of both connections: once it is destroyed the callbacks no longer run, so
// they may capture it.
EditorButtons editorButtons(QWidget *owner, const QString &deleteKey, std::function<void()> onDelete,
                            std::function<void()> onSave) {
    EditorButtons b;
    b.row = new QHBoxLayout;
    b.row->setContentsMargins(0, 8, 0, 0);
    if (onDelete) {
        b.remove = new QPushButton(translate(deleteKey));
        b.remove->setProperty("kind", "outlined");
        b.remove->setStyleSheet(QStringLiteral("color:#E04B4B; border-color:#E04B4B;"));
        QObject::connect(b.remove, &QPushButton::clicked, owner, std::move(onDelete));
        b.row->addWidget(b.remove, 1);
    }
    b.save = new QPushButton(translate(QStringLiteral("common.save")));
    b.save->setProperty("kind", "filled");
    QObject::connect(b.save, &QPushButton::clicked, owner, std::move(onSave));
    // The stretch factors share the row 1 to 2; without a delete button, save fills it alone.
    b.row->addWidget(b.save, 2);
    return b;
}
