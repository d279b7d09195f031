#include "screens/auth/auth_widgets.h"

#include "app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
QColor linkColor(const AppTheme &t) { return t.palette().color(QPalette::Link); }
} // namespace

LinkRow::LinkRow(icons::Icon icon, QWidget *parent) : QWidget(parent), m_icon(icon), m_label(new QLabel(this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(26, 6, 6, 6);
    layout->setSpacing(0);
    m_label->setTextFormat(Qt::PlainText);
    QFont f = m_label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    m_label->setFont(f);
    layout->addWidget(m_label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    applyTheme();
}

void LinkRow::setText(const QString &text) { m_label->setText(text); }

void LinkRow::applyTheme() {
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(linkColor(AppTheme::current()).name()));
    update();
}

void LinkRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    icons::paint(p, m_icon, QRectF(4, height() / 2.0 - 8, 16, 16), linkColor(AppTheme::current()));
}

void LinkRow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyTheme();
    QWidget::changeEvent(event);
}

void showToast(QWidget *context, ToastKind kind, const QString &text) {
    switch (kind) {
    case ToastKind::success: AppToast::success(context, text); break;
    case ToastKind::error: AppToast::error(context, text); break;
    case ToastKind::info: AppToast::info(context, text); break;
    case ToastKind::warning: AppToast::warning(context, text); break;
    }
}
