/*
 * Draws SVG icons in a requested colour, straight onto a painter or as a QIcon for a button.
 * Painting goes through one lookup that finds the resource, writes the colour into the SVG text
 * and caches the parsed renderer. Alpha takes no part in that lookup; it is applied while
 * painting, so one renderer serves every opacity of a colour. An icon that cannot be loaded draws
 * nothing.
 */
#include "components/icons.h"

#include <QAbstractButton>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <iterator>
#include <memory>
#include <unordered_map>

namespace icons {

namespace {

// The file names, in the order of Icon.
constexpr const char *kFiles[] = {
    "back",          "eye",           "eye_off",       "person_add", "info",         "chevron_down", "chevron_right",
    "check",         "check_circle",  "circle",        "refresh",    "globe",        "shield",       "link",
    "speed",         "route_fork",    "question",      "copy",       "phone_android", "phone_ios",   "desktop_windows",
    "laptop_mac",    "computer",      "device_other",  "add",        "send",         "trash",        "chat",
    "translate",     "mail",          "wallet",        "gift",       "receipt",      "data_usage",   "ticket",
    "lock",          "devices",       "card",          "palette",    "cloud_off",    "rocket",       "premium",
    "clock",         "warning",       "megaphone",     "search",     "apps",         "terminal",
};
// This checks the count, not the order, so a new Icon needs its file name at the same position.
// kIconCount is taken from terminal, which therefore has to stay the last value.
static_assert(std::size(kFiles) == kIconCount, "one file per icon");

// A screen draws its icons in a handful of colours; past this many pictures the cache
// starts again.
constexpr size_t kCachedPictures = 256;

// The picture of `icon` with its "currentColor" set to `rgb` (opaque), read once per
// icon and colour. Null when the resource is missing or unreadable.
QSvgRenderer *picture(Icon icon, QRgb rgb) {
    static std::unordered_map<quint64, std::unique_ptr<QSvgRenderer>> cache;
    // The icon sits in the upper half and the colour without alpha in the lower: eye (1) in pure
    // red gives 0x100FF0000.
    const quint64 key = (quint64(int(icon)) << 32) | quint64(rgb & 0xFFFFFFu);
    if (auto found = cache.find(key); found != cache.end()) return found->second.get();
    QFile file(resourcePath(icon));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    QByteArray svg = file.readAll();
    const QByteArray color = "<svg color=\"" + QColor(rgb).name(QColor::HexRgb).toLatin1() + "\" ";
    // The colour goes on the root element, where shapes that use "currentColor" inherit it.
    svg.replace("<svg ", color);
    auto renderer = std::make_unique<QSvgRenderer>(svg);
    if (!renderer->isValid()) return nullptr;
    // Clearing destroys every renderer handed out before, so a caller uses the pointer at once and
    // does not keep it.
    if (cache.size() >= kCachedPictures) cache.clear();
    return cache.emplace(key, std::move(renderer)).first->second.get();
}

} // namespace

QString resourcePath(Icon icon) {
    const int index = int(icon);
    if (index < 0 || index >= kIconCount) return {};
    return QStringLiteral(":/icons/") + QLatin1String(kFiles[index]) + QStringLiteral(".svg");
}

void paint(QPainter &p, Icon icon, const QRectF &box, const QColor &color) {
    const double s = std::min(box.width(), box.height());
    if (s <= 0 || !color.isValid() || color.alpha() == 0) return;
    QSvgRenderer *renderer = picture(icon, color.rgb());
    if (!renderer) return;
    const QRectF square(box.center().x() - s / 2.0, box.center().y() - s / 2.0, s, s);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (color.alpha() == 255) {
        renderer->render(&p, square);
    } else {
        // A translucent icon is drawn whole first, so where its strokes cross it is no
        // darker than elsewhere.
        const qreal device = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // The square root of the determinant is the painter's linear scale; the lower bound of 1
        // keeps a shrinking transform from coarsening the layer. For s = 20 on a display of ratio
        // 2 without scaling, side is 40 and the layer's ratio is 40 / 20 = 2, so drawing still
        // uses coordinates 0 to 20.
        const qreal scale = device * std::max(1.0, std::sqrt(std::abs(p.transform().determinant())));
        const int side = std::max(1, int(std::ceil(s * scale)));
        QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(side / s);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        renderer->render(&lp, QRectF(0, 0, s, s));
        lp.end();
        p.setOpacity(p.opacity() * color.alphaF());
        p.drawImage(square, layer);
    }
    p.restore();
}

QIcon make(Icon icon, const QColor &color, int size) {
    QIcon result;
    // A picture for each ratio keeps the icon sharp on normal and high density screens: size 20
    // gives pixmaps of 20 and 40 pixels.
    for (const double ratio : {1.0, 2.0}) {
        QPixmap pm(int(size * ratio), int(size * ratio));
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(p, icon, QRectF(0, 0, size, size), color);
        p.end();
        result.addPixmap(pm);
    }
    return result;
}

void setOnce(QAbstractButton *button, Icon icon, const QColor &color, int size) {
    // The key holds the alpha too, so a change of opacity alone also redraws the icon.
    const QString key = QStringLiteral("%1/%2/%3").arg(int(icon)).arg(color.name(QColor::HexArgb)).arg(size);
    if (button->property("shownIcon").toString() == key) return;
    button->setProperty("shownIcon", key);
    button->setIcon(make(icon, color, size));
}

} // namespace icons
