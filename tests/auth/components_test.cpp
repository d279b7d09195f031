// The shared form components: the tap wrapper, the text field, the form frame, the sheet
// body, the icon set, the cut label, and the choice and step chips.
#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/auth_form_layout.h"
#include "components/bottom_sheet.h"
#include "components/choice_chip.h"
#include "components/color_table.h"
#include "components/elided_label.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/pressable.h"
#include "components/rate_chip.h"
#include "components/spinner_button.h"
#include "components/step_chips.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"
#include "screens/dash/home/home_colors.h"
#include "support/animation_clock.h"
#include "support/label_fit.h"
#include "support/render_support.h"
#include "support/test_env.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Drives the form widgets one at a time, without a panel: input goes in as Qt test events, and the
// results are read from widget state or from rendered pixels. Tests of moving parts either step an
// animation clock by hand, to look at exact moments, or wait until the value they need is reached.
// The drawing tests change the application's current theme and put it back at their end, since
// later tests in the same process share it. Loops over themes, seeds or icons add the case to the
// failure message.
struct PressableCase {
    bool withTap;
    bool enabled;
};

TEST(PressableTest, InactiveShowsNormalCursorDoesNotScaleAndCallsNothing) {
    SteppedAnimationClock animations;
    // Either reason alone makes the wrapper inactive: no callback while enabled, or a callback
    // while disabled.
    for (const PressableCase c : {PressableCase{false, true}, PressableCase{true, false}}) {
        int taps = 0;
        std::function<void()> onTap;
        if (c.withTap) onTap = [&] { ++taps; };
        Pressable p(new QLabel(QStringLiteral("row")), onTap, c.enabled);
        p.resize(120, 40);
        p.show();
        EXPECT_FALSE(p.isActive());
        EXPECT_EQ(p.cursor().shape(), Qt::ArrowCursor);
        QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(10, 10));
        // Time has to pass while the button is held, or a press animation started by mistake would
        // still read 0 and go unnoticed.
        animations.advance(30);
        EXPECT_EQ(p.pressValue(), 0.0);
        QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(taps, 0);
    }
}

TEST(PressableTest, TapScalesDownAndCallsOnceAnywhereInTheRectangle) {
    int taps = 0;
    auto *label = new QLabel(QStringLiteral("x"));
    Pressable p(label, [&] { ++taps; });
    p.resize(200, 48);
    p.show();
    EXPECT_EQ(p.cursor().shape(), Qt::PointingHandCursor);
    // The point lies near the bottom right corner of the 200 by 48 wrapper, far from the
    // one-letter text, so a wrapper that reacted only on its text would fail here.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(190, 40));
    waitUntil([&] { return p.pressValue() >= 1.0; });
    EXPECT_NEAR(p.currentScale(), 0.965, 1e-9);
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(190, 40));
    EXPECT_EQ(taps, 1);
    // The spring back has to finish first, so that the next press starts from rest.
    waitUntil([&] { return p.pressValue() == 0.0; });

    // Released outside: a cancelled tap.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(500, 500));
    EXPECT_EQ(taps, 1);
}

// Clicks as the pointer makes them, through the window: a button nested in the wrapped
// row takes its own, the label beside it and the gaps are the wrapper's; Space and Enter
// tap the focused wrapper.
TEST(PressableTest, AControlNestedInsideTakesItsOwnClicks) {
    int taps = 0, clicks = 0;
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    auto *label = new QLabel(QStringLiteral("Offline"));
    h->addWidget(label, 1);
    auto *button = new QPushButton(QStringLiteral("Retry"));
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    h->addWidget(button);
    QWidget window;
    window.resize(300, 60);
    auto *p = new Pressable(row, [&] { ++taps; }, true, &window);
    p->setGeometry(window.rect());
    window.show();
    // Events sent to the native window need it exposed, and windowHandle() is null until the
    // window has been created.
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    // Sending the click to the window lets Qt find the widget under the point, as with a real
    // pointer. A click sent straight to a widget would skip that choice, which is the thing tested
    // here.
    auto clickAt = [&](QWidget *w, QPoint at) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, w->mapTo(&window, at)); };

    clickAt(button, button->rect().center());
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(taps, 0);
    // The button's click must not set off the wrapper's press animation either.
    EXPECT_EQ(p->pressValue(), 0.0);
    clickAt(label, QPoint(2, label->height() / 2));
    EXPECT_EQ(taps, 1);
    // Two pixels in from the row's top right corner lies in the layout's margin, outside both the
    // label and the button.
    clickAt(row, QPoint(row->width() - 2, 2));
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(clicks, 1);

    // Key taps need the focus. Space and Return add one tap each to the two made by pointer, which
    // gives 4.
    p->setFocus(Qt::TabFocusReason);
    QTest::keyClick(p, Qt::Key_Space);
    QTest::keyClick(p, Qt::Key_Return);
    EXPECT_EQ(taps, 4);
}

TEST(PressableTest, TurningInactiveWhileHeldSpringsBack) {
    Pressable p(new QLabel(QStringLiteral("x")), [] {});
    p.resize(100, 40);
    p.show();
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(5, 5));
    waitUntil([&] { return p.pressValue() >= 1.0; });
    // No release is sent after this, so the spring back has to come from the change to inactive
    // itself.
    p.setTapEnabled(false);
    EXPECT_EQ(p.cursor().shape(), Qt::ArrowCursor);
    waitUntil([&] { return p.pressValue() == 0.0; });
    EXPECT_DOUBLE_EQ(p.currentScale(), 1.0);
}

// A card that keeps its frame draws the pixels of one that paints it each time, for each
// size and theme it is shown in: a change of either is no stale copy.
TEST(AppCardTest, AKeptFrameDrawsWhatAPaintedOneDrawsForEachSizeAndTheme) {
    const AppTheme before = AppTheme::current();
    AppCard painted, kept;
    kept.setFrameKept(true);
    // Going back to the light theme, and below to the first size, catches a kept frame that is
    // reused after only one of the two was compared. Three themes by three sizes give nine
    // comparisons.
    for (const bool dark : {false, true, false}) {
        AppTheme::setCurrent(AppTheme::fromSeed(QColor(0x22, 0xB8, 0x3D), dark));
        for (const QSize size : {QSize(360, 58), QSize(200, 120), QSize(360, 58)}) {
            painted.resize(size);
            kept.resize(size);
            const QImage a = painted.grab().toImage(), b = kept.grab().toImage();
            EXPECT_EQ(a, b) << (dark ? "dark " : "light ") << size.width() << "x" << size.height();
        }
    }
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even
    // after a mismatch.
    AppTheme::setCurrent(before);
}

// Every text colour of the screens on what it is painted on, for the configured seed
// and seeds far from it, in both themes.
TEST(ColorTableTest, EveryTextReadsOnItsSurfaceInBothThemes) {
    // White and black are the extremes: they carry no hue and leave no room on one side to move
    // lighter or darker.
    for (const char *seed : {"#A8D5BA", "#22B83D", "#FFD54F", "#0D47A1", "#E91E63", "#FFFFFF", "#000000"}) {
        for (const bool dark : {false, true}) {
            const auto table = colorTable(AppTheme::fromSeed(QColor(seed), dark));
            // An empty or shortened table would pass the loop below without checking much, so its
            // size is checked first.
            EXPECT_GT(table.size(), 60u);
            // Each pair brings its own minimum ratio, so a new entry in the table is covered here
            // without a change to the test.
            for (const ColorPair &pair : table)
                EXPECT_GE(AppTheme::contrastRatio(pair.text, pair.surface), pair.minRatio)
                    << seed << (dark ? " dark: " : " light: ") << pair.what.toStdString() << " " << pair.text.name().toStdString()
                    << " on " << pair.surface.name().toStdString();
        }
    }
}

// The texts as the screens draw them, read from the rendered pixels (the glyphs' most
// distinct pixel against the fill under them), in both themes: a field's hint on each
// surface a field stands on, and the rate chip where the node list and the node box draw
// it (a row of the list's sheet, hovered or not).
TEST(DrawnContrastTest, HintsAndChipsReadAsDrawnInBothThemes) {
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        const AppTheme &t = AppTheme::current();
        SCOPED_TRACE(dark ? "dark" : "light");
        const std::pair<const char *, QColor> fieldSurfaces[] = {{"page", t.background}, {"card", t.surface}, {"sheet", sheetSurface(t)}};
        for (const auto &[where, surface] : fieldSurfaces) {
            // The hint is checked in password fields too: the field is left empty, so Qt draws the
            // placeholder as plain text and not as dots.
            for (const bool obscure : {false, true}) {
                QWidget under;
                under.resize(300, 60);
                // Without this a child surface could leave its background to the style, and the
                // palette colour set below is what the hint has to read on.
                under.setAutoFillBackground(true);
                QPalette palette = under.palette();
                palette.setColor(QPalette::Window, surface);
                under.setPalette(palette);
                auto *field = new IosStyleInput(QStringLiteral("Password"), obscure, TextInputAction::done, KeyboardType::text, &under);
                field->setGeometry(10, 6, 280, IosStyleInput::kHeight);
                under.show();
                const QImage image = under.grab().toImage();
                // The box is the line edit alone, mapped into the grabbed image, so that the
                // field's border and the surface around it do not count as ink.
                const QRect box(field->lineEdit()->mapTo(&under, QPoint(0, 0)), field->lineEdit()->size());
                EXPECT_GE(render::inkContrast(image, box), AppTheme::kMinTextContrast) << "hint on the " << where;
            }
        }
        // The tint laid over a hovered row: the text colour at 7 percent in the dark theme and 4.5
        // percent in the light one.
        QColor hover = t.onSurface;
        hover.setAlphaF(t.dark ? 0.07f : 0.045f);
        const HomeColors home = HomeColors::of(t);
        struct Chip {
            const char *where;
            QColor drawnOn;
            QColor given; // the surface the screen names to the chip
        };
        // In the hovered row the two colours differ: the chip is told the plain sheet colour but
        // lands on the tinted one, and has to read there all the same.
        const Chip chips[] = {{"a row of the node list", sheetSurface(t), sheetSurface(t)},
                              {"a hovered row of the node list", AppTheme::composite(hover, sheetSurface(t)), sheetSurface(t)},
                              {"the node box", home.nodeBox, home.nodeBox}};
        for (const Chip &chip : chips) {
            const QFont font = RateChip::fontFor(QApplication::font(), 10.5);
            const QSizeF size = RateChip::sizeFor(QStringLiteral("0.5x"), font, 10.5);
            // Four pixels of the surface stay free to the left and above, where the box starts at
            // (4, 4), and about as much on the other sides.
            QImage image(int(size.width()) + 8, int(size.height()) + 8, QImage::Format_ARGB32);
            image.fill(chip.drawnOn);
            QPainter p(&image);
            const QRectF box(QPointF(4, 4), size);
            RateChip::paint(p, box, QStringLiteral("0.5x"), font, t, chip.given);
            // The painter has to finish before the image's pixels are read.
            p.end();
            EXPECT_GE(render::inkContrast(image, box.toRect()), AppTheme::kMinTextContrast) << "rate chip on " << chip.where;
        }
    }
    render::resetTheme();
}

// The check the render tests run on every screen: a label cut in its box and a label in
// a colour that does not read on what is under it are found, a fitting dark label is not.
TEST(LabelFitTest, FindsACutLabelAndOneThatDoesNotRead) {
    QWidget window;
    window.resize(300, 120);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    // The object name matters: the reports checked below begin with it, which is how the test
    // tells which label was found.
    auto addLabel = [&](const char *name, const QString &text, const char *color, QRect at) {
        auto *label = new QLabel(text, &window);
        label->setObjectName(QLatin1String(name));
        label->setStyleSheet(QStringLiteral("color:%1; font-size:14px;").arg(QLatin1String(color)));
        label->setGeometry(at);
        return label;
    };
    addLabel("fine", QStringLiteral("Plan"), "#202124", QRect(10, 10, 200, 24));
    // The text needs far more than the 40 pixels it gets, while its dark colour reads well on
    // white, so it belongs in the first report only.
    addLabel("cut", QStringLiteral("Traffic resets in 12 days"), "#202124", QRect(10, 40, 40, 24));
    // The reverse case: 200 pixels are plenty for the text, but pale green on white has too little
    // contrast.
    addLabel("mint", QStringLiteral("From ¥15"), "#A8D5BA", QRect(10, 70, 200, 24));
    window.show();
    fit::settle(&window);
    const QStringList cut = fit::cutLabels(&window);
    // The size is asserted, not just expected, because the next line reads the first entry and an
    // empty list would have none. The full report is printed on failure.
    ASSERT_EQ(cut.size(), 1) << cut.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(cut[0].startsWith(QStringLiteral("cut "))) << cut[0].toStdString();
    const QStringList unreadable = fit::unreadableLabels(&window);
    ASSERT_EQ(unreadable.size(), 1) << unreadable.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unreadable[0].startsWith(QStringLiteral("mint "))) << unreadable[0].toStdString();
    EXPECT_FALSE(fit::fits(&window, QStringLiteral("sample")));
}

TEST(IosStyleInputTest, EyeTogglesObscuredText) {
    IosStyleInput field(QStringLiteral("Password"), true, TextInputAction::done, KeyboardType::visiblePassword);
    ASSERT_NE(field.eyeButton(), nullptr);
    EXPECT_TRUE(field.obscured());
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.eyeButton()->cursor().shape(), Qt::PointingHandCursor);
    // Two clicks take the field to plain text and back, and both the field's own flag and Qt's
    // echo mode have to follow each time.
    field.eyeButton()->click();
    EXPECT_FALSE(field.obscured());
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Normal);
    field.eyeButton()->click();
    EXPECT_TRUE(field.obscured());
    EXPECT_EQ(field.lineEdit()->echoMode(), QLineEdit::Password);

    IosStyleInput plain(QStringLiteral("Email"));
    // A field that was not created obscured has no eye button, so callers must expect null here.
    EXPECT_EQ(plain.eyeButton(), nullptr);
    EXPECT_EQ(plain.lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(plain.hint(), QStringLiteral("Email"));
}

TEST(IosStyleInputTest, ActionKeyCallsBackWithTheText) {
    IosStyleInput field(QStringLiteral("Code"), false, TextInputAction::done);
    QString got;
    field.setOnSubmitted([&](const QString &t) { got = t; });
    // The spaces around the code check that the text reaches the callback untrimmed; any trimming
    // is left to the receiver.
    field.setText(QStringLiteral(" 12 "));
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(got, QStringLiteral(" 12 "));
}

TEST(AuthFormLayoutTest, LoadingDisablesTheButtonAndShowsNoLabel) {
    AuthFormLayout form(false);
    int submits = 0;
    form.setOnSubmit([&] { ++submits; });
    form.setSubmitLabel(QStringLiteral("Go"));
    EXPECT_EQ(form.backButton(), nullptr);
    form.setLoading(true);
    EXPECT_FALSE(form.submitButton()->isEnabled());
    // Qt drops mouse clicks on a disabled button, so the count stays at 0. The same click after
    // loading ends makes it 1, which shows that the callback was connected all along.
    QTest::mouseClick(form.submitButton(), Qt::LeftButton);
    EXPECT_EQ(submits, 0);
    form.setLoading(false);
    QTest::mouseClick(form.submitButton(), Qt::LeftButton);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(form.submitButton()->height(), 48);
}

TEST(AuthFormLayoutTest, BackButtonClosesTheTopPage) {
    QWidget window;
    auto *nav = new platform::Navigator(&window);
    nav->setHome(new QWidget());
    auto *form = new AuthFormLayout(true);
    // The form lies on the home page, so the depth is 2 until the back button takes it off again.
    nav->push(form);
    ASSERT_NE(form->backButton(), nullptr);
    form->backButton()->click();
    EXPECT_EQ(nav->depth(), 1);
}

TEST(BottomSheetTest, TallContentScrollsInsideAtMostMostOfTheWindow) {
    QWidget window;
    window.resize(400, 600);
    window.show();
    std::vector<QWidget *> rows;
    // Forty rows of 40 pixels make 1600, well over the window's 600, so the sheet must reach its
    // limit and scroll.
    for (int i = 0; i < 40; ++i) {
        auto *l = new QLabel(QStringLiteral("row %1").arg(i));
        l->setFixedHeight(40);
        rows.push_back(l);
    }
    auto *sheet = new BottomSheetWrapper(rows, false);
    auto result = showAppBottomSheet(&window, sheet);
    // The height and the scroll range are only meaningful once the sheet has been laid out and
    // shown.
    waitUntil([&] { return sheet->isVisible(); });
    EXPECT_LE(sheet->height(), int(600 * BottomSheetWrapper::kMaxHeightFraction));
    EXPECT_GT(sheet->scrollArea()->verticalScrollBar()->maximum(), 0);
    // The value given on closing is what the task returned by showAppBottomSheet ends with, so the
    // task is run after this.
    closeSheet(sheet, "picked");
    EXPECT_EQ(runTask(std::move(result)), "picked");
}

TEST(BottomSheetTest, BottomSpaceFollowsTheKeyboardOnlyWhenAsked) {
    BottomSheetWrapper prompt({}, false);
    BottomSheetWrapper form({}, true);
    // With a keyboard of 300 and a bottom inset of 20, the prompt ignores the keyboard: 16 + 20 =
    // 36. The form gives 16 + 300 = 316, so the keyboard takes the place of the inset and is not
    // added to it. With neither, the base of 16 remains.
    EXPECT_EQ(prompt.bottomSpace(300, 20), 36);
    EXPECT_EQ(form.bottomSpace(300, 20), 316);
    EXPECT_EQ(form.bottomSpace(0, 0), 16);
}

TEST(IconSetTest, EveryIconDrawsInsideItsBoxInTheColourAskedFor) {
    const QColor colour(0x12, 0x80, 0xC0);
    const QRect box(8, 8, 24, 24);
    // The icons are reached by number from 0 up to kIconCount, so a newly added one is tested as
    // soon as the count includes it.
    for (int i = 0; i < icons::kIconCount; ++i) {
        const auto icon = icons::Icon(i);
        QImage image(40, 40, QImage::Format_ARGB32);
        // Each icon is drawn opaque and at alpha 128. The limit of 129 further down leaves one
        // step for rounding.
        for (const QColor &c : {colour, QColor(colour.red(), colour.green(), colour.blue(), 128)}) {
            image.fill(Qt::transparent);
            QPainter p(&image);
            icons::paint(p, icon, box, c);
            p.end();
            int inked = 0, outside = 0, offColour = 0, strongest = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor px = image.pixelColor(x, y);
                    if (px.alpha() == 0) continue;
                    ++inked;
                    strongest = std::max(strongest, px.alpha());
                    // A pixel's edge may reach half a pixel past the box.
                    if (!box.adjusted(-1, -1, 1, 1).contains(x, y)) ++outside;
                    // Faint edge pixels are left out because rounding to 8 bits shifts their
                    // colour too much. Red and blue are far apart in the test colour (0x12 and
                    // 0xC0), so swapped channels would show.
                    if (px.alpha() >= 96 && (std::abs(px.red() - c.red()) > 6 || std::abs(px.blue() - c.blue()) > 6)) ++offColour;
                }
            }
            const std::string name = icons::resourcePath(icon).toStdString();
            // A blank drawing would pass the two checks that follow, so a minimum of inked pixels
            // is required.
            EXPECT_GT(inked, 30) << name;
            EXPECT_EQ(outside, 0) << name;
            EXPECT_EQ(offColour, 0) << name;
            // The colour's own alpha counts: half transparent draws at most half.
            if (c.alpha() == 255) EXPECT_EQ(strongest, 255) << name;
            else EXPECT_LE(strongest, 129) << name;
        }
    }
}

TEST(ElidedLabelTest, CutsOnItsLastAllowedLineAndKeepsTheWholeTextAsTooltip) {
    const QString text = QStringLiteral("The panel could not be reached because the connection was reset while the answer was "
                                        "still coming in; try again in a moment");
    ElidedLabel label;
    label.setMaxLines(2);
    label.setFullText(text);
    // The width is set after the text, so the lines have to be cut again for the new 160 pixels.
    label.resize(160, 60);
    label.show();
    // The label puts its own line breaks into text(), so splitting there gives the lines as drawn.
    const QStringList lines = label.text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << label.text().toStdString();
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    for (const QString &line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 160);
    EXPECT_EQ(label.toolTip(), platform::plainToolTip(text));
    // A short text stands on one line, whole.
    label.setFullText(QStringLiteral("Offline"));
    EXPECT_EQ(label.text(), QStringLiteral("Offline"));
}

TEST(ChoiceChipTest, ChipsAndStepsMoveToTheirNewLookOverTheirTime) {
    SteppedAnimationClock clock;
    ChoiceChip chip(QStringLiteral("Alipay"));
    chip.show();
    EXPECT_EQ(chip.chosenLook(), 0.0);
    chip.setChosen(true);
    // The property changes at once; only the drawn look takes time to follow.
    EXPECT_EQ(chip.property("kind").toString(), QStringLiteral("filled"));
    // The wide range around the middle leaves room for an easing curve that is not exactly at 0.5
    // after half the time.
    clock.advance(ChoiceChip::kChangeMs / 2);
    EXPECT_GT(chip.chosenLook(), 0.2);
    EXPECT_LT(chip.chosenLook(), 0.8);
    // This stops 1 ms short of the end: for 200 ms, 100 + 99 = 199. The sum relies on an even
    // kChangeMs, as whole-number halving of an odd one would lose a millisecond and the last step
    // would not reach the end.
    clock.advance(ChoiceChip::kChangeMs / 2 - 1);
    EXPECT_LT(chip.chosenLook(), 1.0);
    clock.advance(1);
    EXPECT_EQ(chip.chosenLook(), 1.0);

    StepChips steps({QStringLiteral("deposit.amount_step"), QStringLiteral("purchase.order_info")});
    steps.resize(360, 36);
    steps.show();
    const QColor current = steps.circleColor(0), later = steps.circleColor(1);
    // If both colours were equal, the checks on the change between them would mean nothing.
    ASSERT_NE(current, later);
    steps.setStep(1);
    // Right after the step is set nothing may have jumped: the second circle still has its old
    // colour.
    EXPECT_EQ(steps.progress(), 0.0);
    EXPECT_EQ(steps.circleColor(1), later);
    clock.advance(StepChips::kChangeMs / 2);
    EXPECT_NE(steps.circleColor(1), later);
    EXPECT_NE(steps.circleColor(1), current);
    clock.advance(StepChips::kChangeMs / 2 - 1);
    EXPECT_LT(steps.progress(), 1.0);
    clock.advance(1);
    EXPECT_EQ(steps.progress(), 1.0);
    // The second step is the current one now.
    EXPECT_EQ(steps.circleColor(1), current);
}

TEST(SpinnerButtonTest, ABusyButtonShowsItsSpinnerInPlaceOfItsTextAtItsWidth) {
    QPushButton button(QStringLiteral("Cancel the order"));
    button.show();
    // Measured while the text is still there, because the busy button's text is empty and its own
    // size hint would shrink.
    const int width = button.sizeHint().width();
    ActivitySpinner *spinner = showBusy(&button, true, QStringLiteral("Cancel the order"), Qt::white);
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_GE(button.minimumWidth(), width);
    // Ending the busy state needs the text again, since the button no longer holds it. The spinner
    // from the first call is checked afterwards and has to be hidden.
    showBusy(&button, false, QStringLiteral("Cancel the order"), Qt::white);
    EXPECT_EQ(button.text(), QStringLiteral("Cancel the order"));
    EXPECT_FALSE(spinner->isVisible());
}

} // namespace
