#include "tools/trace_plot.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

class TracePlot : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "trace_plot_test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }

    // The pixel that contains the point.
    static QColor At(const QImage& image, double x, double y) {
        return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
    }
    static bool Near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <
               100;
    }
    // A smoothed line of a pixel and a half shares its colour with a
    // neighbour; one of the three pixels around the point carries it.
    static bool LineAt(const QImage& image, double x, double y, QColor colour) {
        for (int dy = -1; dy <= 1; ++dy)
            if (Near(At(image, x, y + dy), colour)) return true;
        return false;
    }
};

// Actuator 1 holds 15000 of a 0..20000 stroke for ten seconds, actuator 6
// rests at 0, the others at 10000; effect output 3 comes on at five seconds. An upside-down axis, a
// lane off by one or a bar drawn from the wrong end shows up in these few pixels.
TEST_F(TracePlot, TracesAndLanesLandWhereTheyBelong) {
    std::vector<TraceSample> samples;
    for (int i = 0; i <= 100; ++i) {
        TraceSample s;
        s.AtSeconds = i * 0.1;
        s.Positions = {15000, 10000, 10000, 10000, 10000, 0};
        s.Effects = i >= 50 ? 0b100 : 0;
        samples.push_back(s);
    }
    const QSize size(1600, 1000);
    const QImage image = DrawTracePlot(samples, {}, 0, 20000, "test", size);
    ASSERT_EQ(image.size(), size);
    const PlotLayout l = LayoutFor(samples, 0, 20000, size);

    EXPECT_TRUE(LineAt(image, l.X(3.05), l.Y(15000), ActuatorColour(0)));
    EXPECT_FALSE(LineAt(image, l.X(3.05), l.Y(5000), ActuatorColour(0)));
    // Resting at the stroke's end is common and must stay visible.
    EXPECT_TRUE(LineAt(image, l.X(3.05), l.Y(0), ActuatorColour(5)));

    const QColor on(0x2c, 0xa0, 0x2c);
    auto lane = [&](int k, double t) { return At(image, l.X(t), l.Lane(k).center().y()); };
    EXPECT_TRUE(Near(lane(3, 7.5), on));
    EXPECT_FALSE(Near(lane(3, 2.5), on));
    EXPECT_FALSE(Near(lane(2, 7.5), on));
    EXPECT_FALSE(Near(lane(4, 7.5), on));
}

TEST_F(TracePlot, ValuesBeyondTheStrokeWidenTheScale) {
    std::vector<TraceSample> samples(2);
    samples[1].AtSeconds = 1;
    samples[1].Positions[4] = 25000;
    samples[0].Positions[2] = -300;
    const PlotLayout l = LayoutFor(samples, 0, 20000, {800, 600});
    for (double v : {-300, 25000}) {
        EXPECT_GT(l.Y(v), l.Traces.top()) << v;
        EXPECT_LT(l.Y(v), l.Traces.bottom()) << v;
    }
    // Nothing, or a single frame, still draws.
    EXPECT_FALSE(DrawTracePlot({}, {{0.5, false}}, 0, 20000, "", {800, 600}).isNull());
    EXPECT_FALSE(DrawTracePlot({samples[0]}, {}, 0, 20000, "", {800, 600}).isNull());
}

} // namespace
} // namespace kestrel::tools
