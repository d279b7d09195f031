// The drawn indicators: the latency bars, the aurora background and the usage ring.
// Their animations run only while something moves and the window is on screen.

#include "support/test_env.h"

#include "app_theme.h"
#include "components/aurora_background.h"
#include "components/circular_progress_painter.h"
#include "components/signal_bars.h"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// A top-level window holding `child`, shown.
struct Shown {
    explicit Shown(QWidget *child) {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(child);
        window.resize(200, 200);
        window.show();
    }
    QWidget window;
};

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The bars drawn at four times their size: the colour in the middle of bar i, one
// pixel above the common bottom edge.
std::array<QColor, SignalBars::kBars> barColours(std::optional<int> latency, bool loading, double t, QColor primary) {
    QImage image = canvas(84, 52);
    {
        QPainter p(&image);
        SignalBars::paint(p, QPointF(0, 0), 4.0, latency, loading, t, primary);
    }
    std::array<QColor, SignalBars::kBars> out;
    for (int i = 0; i < SignalBars::kBars; ++i) out[size_t(i)] = image.pixelColor(int((i * 4.5 + 1.5) * 4), 50);
    return out;
}

} // namespace

TEST(SignalBarsTest, LevelsFollowTheDelayBands) {
    const std::vector<std::pair<std::optional<int>, int>> cases = {
        {std::nullopt, 0}, {0, 5}, {199, 5}, {200, 4}, {499, 4}, {500, 3}, {999, 3}, {1000, 2}, {1499, 2}, {1500, 1}, {60000, 1}};
    for (const auto &[latency, level] : cases)
        EXPECT_EQ(SignalBars::level(latency), level) << (latency ? *latency : -1);
}

TEST(SignalBarsTest, BarsShowTheLevelOrTheWalkingPairWhileLoading) {
    const QColor primary(0x21, 0x96, 0xF3);
    const QColor orange = SignalBars::levelColor(3);
    // 700 ms: three orange bars, two faint ones.
    auto bars = barColours(700, false, 0.0, primary);
    for (int i = 0; i < 5; ++i) {
        if (i < 3) EXPECT_EQ(bars[size_t(i)].rgba(), orange.rgba()) << i;
        else EXPECT_LT(bars[size_t(i)].alpha(), 100) << i;
    }
    // No measurement: five faint bars.
    for (const QColor &c : barColours(std::nullopt, false, 0.0, primary)) EXPECT_LT(c.alpha(), 100);
    // Loading ignores the delay: the pair at k = floor(5t) mod 5 and the next, wrapping.
    const std::vector<std::pair<double, std::pair<int, int>>> walk = {{0.0, {0, 1}}, {0.2, {1, 2}}, {0.79, {3, 4}}, {0.8, {4, 0}}, {0.99, {4, 0}}};
    for (const auto &[t, pair] : walk) {
        bars = barColours(80, true, t, primary);
        for (int i = 0; i < 5; ++i) {
            const bool lit = i == pair.first || i == pair.second;
            if (lit) EXPECT_EQ(bars[size_t(i)].rgba(), primary.rgba()) << "t=" << t << " bar " << i;
            else EXPECT_LT(bars[size_t(i)].alpha(), 100) << "t=" << t << " bar " << i;
        }
    }
}

TEST(SignalBarsTest, TheWalkRunsOnlyWhileLoadingAndOnScreen) {
    auto *bars = new SignalBars;
    bars->setLoading(true);
    // Not shown yet: no timer.
    EXPECT_FALSE(bars->animating());
    Shown shown(bars);
    EXPECT_TRUE(bars->animating());
    waitUntil([&] { return bars->animationValue() > 0.0; });

    shown.window.hide();
    EXPECT_FALSE(bars->animating());
    shown.window.show();
    EXPECT_TRUE(bars->animating());
    shown.window.setWindowState(Qt::WindowMinimized);
    waitUntil([&] { return !bars->animating(); });
    shown.window.setWindowState(Qt::WindowNoState);
    waitUntil([&] { return bars->animating(); });

    // Loading off: back to the delay at once, the walk at 0 and no timer.
    bars->setLatency(120);
    bars->setLoading(false);
    EXPECT_FALSE(bars->animating());
    EXPECT_EQ(bars->animationValue(), 0.0);
}

TEST(AuroraTest, StartsInItsMoodAndFadesOnAChangeThenStopsItsTimer) {
    auto *aurora = new AuroraBackground(true, false);
    Shown shown(aurora);
    // Connected from the start: the connected look at once, nothing moving.
    EXPECT_DOUBLE_EQ(aurora->mood(), 1.0);
    EXPECT_FALSE(aurora->moodMoving());
    EXPECT_FALSE(aurora->animating());

    aurora->setValues(false, false);
    EXPECT_DOUBLE_EQ(aurora->moodTarget(), 0.0);
    EXPECT_TRUE(aurora->animating());
    waitUntil([&] { return aurora->mood() < 1.0 && aurora->mood() > 0.0; });
    // The fade takes 1100 ms; then the timer stops by itself.
    waitUntil([&] { return !aurora->animating(); });
    EXPECT_DOUBLE_EQ(aurora->mood(), 0.0);

    // The same values again change nothing.
    aurora->setValues(false, false);
    EXPECT_FALSE(aurora->animating());
    // Busy without a connection: half way.
    aurora->setValues(false, true);
    EXPECT_DOUBLE_EQ(aurora->moodTarget(), 0.5);
}

TEST(AuroraTest, CostsNothingWhileHiddenOrMinimised) {
    auto *aurora = new AuroraBackground(false, true);
    Shown shown(aurora);
    EXPECT_TRUE(aurora->drifting());
    EXPECT_TRUE(aurora->animating());

    shown.window.hide();
    EXPECT_FALSE(aurora->animating());
    // A change while hidden starts no timer either.
    aurora->setValues(true, true);
    EXPECT_FALSE(aurora->animating());
    shown.window.show();
    EXPECT_TRUE(aurora->animating());

    shown.window.setWindowState(Qt::WindowMinimized);
    waitUntil([&] { return !aurora->animating(); });
    shown.window.setWindowState(Qt::WindowNoState);
    waitUntil([&] { return aurora->animating(); });
}

TEST(AuroraTest, BlobsStandStillUnlessActiveAndTheDriftStopsWhereItIs) {
    auto *aurora = new AuroraBackground(false, false);
    Shown shown(aurora);
    EXPECT_FALSE(aurora->drifting());
    const double still = aurora->drift();
    QCoreApplication::processEvents();
    EXPECT_EQ(aurora->drift(), still);

    aurora->setValues(false, true);
    EXPECT_TRUE(aurora->drifting());
    waitUntil([&] { return aurora->drift() > still; });
    aurora->setValues(false, false);
    EXPECT_FALSE(aurora->drifting());
    const double stopped = aurora->drift();
    EXPECT_GT(stopped, still);
    QCoreApplication::processEvents();
    EXPECT_EQ(aurora->drift(), stopped);
}

// Standing still, the background is drawn once and copied: what it shows is what its
// painter draws, after a change of look as before it.
TEST(AuroraTest, StandingStillItShowsWhatItsPainterDrawsThroughAChangeOfLook) {
    auto *aurora = new AuroraBackground(true, false);
    Shown shown(aurora);
    for (const bool dark : {false, true, false}) {
        const AppTheme theme = AppTheme::fromSeed(QColor(0x22, 0xB8, 0x3D), dark);
        aurora->setLook(theme, dark);
        ASSERT_FALSE(aurora->animating());
        QImage expected = canvas(aurora->width(), aurora->height());
        {
            QPainter p(&expected);
            aurora->painter().paint(p, QSizeF(aurora->size()));
        }
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(aurora->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected)
                << (dark ? "dark" : "light");
    }
}

TEST(AuroraTest, PainterDrawsBlobsAboveAndThePlainBackgroundAtTheBottom) {
    for (const bool dark : {false, true}) {
        const AppTheme theme = AppTheme::fromSeed(QColor(0x22, 0xB8, 0x3D), dark);
        AuroraPainter painter;
        painter.mood = 1.0;
        painter.dark = dark;
        painter.background = theme.background;
        painter.primary = theme.primary;
        painter.connected = true;
        QImage image = canvas(200, 400);
        {
            QPainter p(&image);
            painter.paint(p, QSizeF(200, 400));
        }
        EXPECT_EQ(image.pixelColor(100, 399).rgb(), theme.background.rgb()) << "dark=" << dark;
        EXPECT_NE(image.pixelColor(56, 64).rgb(), theme.background.rgb()) << "dark=" << dark;
        if (dark) {
            EXPECT_GT(image.pixelColor(56, 64).lightness(), theme.background.lightness()) << "blobs are added on";
        }
    }

    AuroraPainter a;
    a.background = Qt::white;
    a.primary = Qt::blue;
    EXPECT_FALSE(a.shouldRepaint(a));
    for (const auto &change : std::vector<std::function<void(AuroraPainter &)>>{
             [](AuroraPainter &p) { p.drift = 0.5; }, [](AuroraPainter &p) { p.mood = 0.5; }, [](AuroraPainter &p) { p.dark = true; },
             [](AuroraPainter &p) { p.background = Qt::black; }, [](AuroraPainter &p) { p.primary = Qt::red; },
             [](AuroraPainter &p) { p.connected = true; }}) {
        AuroraPainter b = a;
        change(b);
        EXPECT_TRUE(b.shouldRepaint(a));
    }
}

TEST(CircularProgressTest, ArcRunsClockwiseFromTwelveOverTheClampedShare) {
    const QColor arc(Qt::red), track(Qt::gray);
    // The colour on the ring at a clock angle (degrees clockwise from twelve).
    auto ringAt = [&](double progress, double degrees) {
        QImage image = canvas(100, 100);
        {
            QPainter p(&image);
            CircularProgressPainter{progress, arc, track, 10}.paint(p, QSizeF(100, 100));
        }
        const double r = 45, a = degrees * M_PI / 180;
        return image.pixelColor(int(std::lround(50 + r * std::sin(a))), int(std::lround(50 - r * std::cos(a)))).rgb();
    };
    struct Case {
        double progress;
        double degrees;
        QColor expected;
    };
    const std::vector<Case> cases = {
        {0.25, 45, arc},    // a quarter: twelve to three o'clock
        {0.25, 135, track}, {0.25, 315, track}, {1.7, 180, arc}, {1.7, 300, arc}, {0.0, 20, track}, {-0.5, 20, track},
    };
    for (const Case &c : cases) EXPECT_EQ(ringAt(c.progress, c.degrees), c.expected.rgb()) << c.progress << " at " << c.degrees;

    const CircularProgressPainter base{0.5, arc, track, 6};
    CircularProgressPainter wider = base;
    wider.strokeWidth = 12;
    EXPECT_FALSE(wider.shouldRepaint(base));
    CircularProgressPainter more = base;
    more.progress = 0.6;
    EXPECT_TRUE(more.shouldRepaint(base));
    CircularProgressPainter recoloured = base;
    recoloured.trackColor = Qt::black;
    EXPECT_TRUE(recoloured.shouldRepaint(base));
}
