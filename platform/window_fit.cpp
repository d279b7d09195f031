#include "platform/window_fit.h"

#include <algorithm>
#include <cmath>

namespace platform {

WindowFit fitWindow(QSize content, QMargins frame, QRect available) {
    WindowFit fit;
    const int roomW = available.width() - frame.left() - frame.right();
    const int roomH = available.height() - frame.top() - frame.bottom();
    if (content.width() > 0 && content.height() > 0 && roomW > 0 && roomH > 0)
        fit.scale = std::min({1.0, double(roomW) / content.width(), double(roomH) / content.height()});
    // Rounded down, so that the scaled window never overshoots by a pixel.
    fit.content = QSize(int(std::floor(content.width() * fit.scale)), int(std::floor(content.height() * fit.scale)));
    const QSize outer(fit.content.width() + frame.left() + frame.right(), fit.content.height() + frame.top() + frame.bottom());
    QRect rect(QPoint(), outer);
    rect.moveCenter(available.center());
    // Centring can still leave an edge out when the sizes are odd or the area tiny.
    rect.moveLeft(std::max(available.left(), std::min(rect.left(), available.right() - rect.width() + 1)));
    rect.moveTop(std::max(available.top(), std::min(rect.top(), available.bottom() - rect.height() + 1)));
    fit.frame = rect;
    return fit;
}

} // namespace platform
