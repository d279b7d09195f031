// Tooltips of outside text show the text itself, never the markup it may hold.
#include "platform/plain_tooltip.h"
#include "support/test_env.h"

#include "components/elided_label.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>

namespace {

// What a tooltip label shows: its text as Qt reads it (rich when it looks like markup).
QString shownText(const QString &text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

const QString kHostile = QStringLiteral("<b>HK</b> <img src=\"file:///etc/passwd\"> <a href=\"https://x\">01</a> & <i>");

} // namespace

TEST(PlainToolTip, OutsideTextShowsAsItIs) {
    for (const QString &text : {kHostile, QStringLiteral("a < b & c > d"), QStringLiteral("line one\nline two"),
                                QStringLiteral("香港 01")}) {
        const QString tip = platform::plainToolTip(text);
        EXPECT_EQ(shownText(tip), text) << tip.toStdString();
    }
    EXPECT_TRUE(platform::plainToolTip(QString()).isEmpty());
}

// The tooltip a hovered label opens, as the user sees it.
TEST(PlainToolTip, AHoveredLabelShowsTheNameNotItsMarkup) {
    // Wide enough for the name on one line of the tooltip, which keeps to its window.
    QWidget window;
    window.resize(600, 60);
    auto *label = new ElidedLabel(kHostile, &window);
    label->setGeometry(0, 0, 60, 20);
    window.show();
    QHelpEvent hover(QEvent::ToolTip, QPoint(10, 10), label->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(label, &hover);
    QLabel *tip = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) tip = qobject_cast<QLabel *>(w);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(shownText(tip->text()), kHostile);
}
