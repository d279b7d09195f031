/*
 * Draws a locale's flag from an SVG file. load turns the locale into an asset and the asset into a
 * renderer kept in m_svg, which paintEvent scales to the square. A null m_svg means no flag, and
 * then nothing is painted.
 */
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
    load();
}

LocaleFlag::~LocaleFlag() = default;

void LocaleFlag::setLocale(const QString &locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    load();
    update();
}

void LocaleFlag::load() {
    // Dropped first, so a locale without a flag does not keep the previous one.
    m_svg.reset();
    const auto asset = localeFlagAsset(m_locale);
    if (!asset) return;
    auto svg = std::make_unique<QSvgRenderer>(assetFile(*asset));
    if (svg->isValid()) m_svg = std::move(svg);
}

bool LocaleFlag::hasPicture() const { return m_svg != nullptr; }

void LocaleFlag::paintEvent(QPaintEvent *) {
    if (!m_svg) return;
    QSizeF size = m_svg->defaultSize();
    // A 3:2 flag in a 24 pixel square becomes 24 by 16, with its top at 4.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_svg->render(&p, box);
    // A hairline edge, so that white flags stand out from a white card.
    QColor edge = AppTheme::current().outline;
    edge.setAlphaF(0.35f);
    p.setPen(QPen(edge, 0.8));
    p.setBrush(Qt::NoBrush);
    // Moving in by half the 0.8 pen width keeps the whole stroke inside the picture.
    p.drawRect(box.adjusted(0.4, 0.4, -0.4, -0.4));
}
