#include "components/locale_flag.h"

#include "app_theme.h"
#include "components/language_choices.h"
#include "platform/app_paths.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

// The file of an asset path ("assets/..." under the installed asset folder).
QString assetFile(const QString &assetPath) {
    return platform::AppPaths::assetsDirectory() + assetPath.mid(QStringLiteral("assets").size());
}

} // namespace

LocaleFlag::LocaleFlag(QString locale, int size, QWidget *parent) : QWidget(parent), m_locale(std::move(locale)) {
    setFixedSize(size, size);
}

void LocaleFlag::setLocale(const QString &locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    update();
}

bool LocaleFlag::hasPicture() const {
    const auto asset = localeFlagAsset(m_locale);
    return asset && QSvgRenderer(assetFile(*asset)).isValid();
}

void LocaleFlag::paintEvent(QPaintEvent *) {
    const auto asset = localeFlagAsset(m_locale);
    if (!asset) return;
    QSvgRenderer svg(assetFile(*asset));
    if (!svg.isValid()) return;
    QSizeF size = svg.defaultSize();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, box);
    // A hairline edge, so that white flags stand out from a white card.
    QColor edge = AppTheme::current().outline;
    edge.setAlphaF(0.35f);
    p.setPen(QPen(edge, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.4, 0.4, -0.4, -0.4));
}
