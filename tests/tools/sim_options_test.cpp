#include "tools/sim_options.h"

#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

SimParse Parse(const QStringList& args) {
    return ParseSimArgs(QStringList{"kestrel-controller-sim"} + args);
}

TEST(SimOptionsTest, DefaultsAreBoundedAndWhereTheControllerListens) {
    const SimParse p = Parse({});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->bind, "0.0.0.0");
    EXPECT_EQ(p.options->port, 7408);
    EXPECT_EQ(p.options->durationSeconds, 60);
    EXPECT_FALSE(p.options->frames);
    EXPECT_EQ(p.options->strokeMin, 0);
    EXPECT_EQ(p.options->strokeMax, 20000);
    EXPECT_EQ(p.options->expectedIntervalMs, 50);
    EXPECT_EQ(p.options->live, SimOptions::Live::Auto);

    const SimParse q =
        Parse({"--frames", "40", "--json", "--min", "-100", "--max", "+100", "--live"});
    ASSERT_TRUE(q.options) << q.error;
    EXPECT_EQ(q.options->frames, 40);
    EXPECT_EQ(q.options->durationSeconds, 60) << "--frames alone keeps the time bound";
    EXPECT_EQ(q.options->strokeMin, -100);
    EXPECT_EQ(q.options->strokeMax, 100);
    EXPECT_TRUE(q.options->json);
    EXPECT_EQ(q.options->live, SimOptions::Live::On);

    const SimParse r =
        Parse({"--frames=40", "--duration=5.5", "--plot=a=b.png", "--port", "0", "--bind",
               "127.0.0.1", "--ack", "--quiet", "--csv", "log.csv", "--expect-ms", "20"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->frames, 40);
    EXPECT_EQ(r.options->durationSeconds, 5.5);
    EXPECT_EQ(r.options->plotPath, "a=b.png") << "only the first '=' splits";
    EXPECT_EQ(r.options->port, 0);
    EXPECT_EQ(r.options->bind, "127.0.0.1");
    EXPECT_TRUE(r.options->ack && r.options->quiet);
    EXPECT_EQ(r.options->csvPath, "log.csv");
    EXPECT_EQ(r.options->expectedIntervalMs, 20);

    EXPECT_EQ(Parse({"--live", "--no-live"}).options->live, SimOptions::Live::Off);
    EXPECT_EQ(Parse({"--no-live", "--live"}).options->live, SimOptions::Live::On);
    EXPECT_TRUE(Parse({"--version"}).version);
    EXPECT_TRUE(Parse({"-h"}).help);
    EXPECT_TRUE(SimHelpText().contains("--expect-ms <MS>"));
}

TEST(SimOptionsTest, RefusesWhatCannotRun) {
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"--frames"}, "Missing value after '--frames'."},
        {{"--frames", "0"}, "--frames 0: must be 1..1000000000"},
        {{"--duration", "0"}, "--duration 0: must be above 0"},
        {{"--duration", "86401"}, "--duration 86401"},
        {{"--duration", "inf"}, "--duration inf"},
        {{"--port", "65536"}, "--port 65536: must be 0..65535"},
        {{"--min", "10", "--max", "10"}, "--min must be below --max"},
        {{"--max", "1.5"}, "--max 1.5: must be an integer"},
        {{"--min", "2147483648"}, "--min 2147483648: must be an integer"},
        {{"--expect-ms", "0"}, "--expect-ms 0: must be above 0 and at most 10000"},
        {{"--duration=100000"}, "--duration 100000: must be above 0"},
        {{"--port="}, "--port : must be 0..65535"},
        {{"--json=yes"}, "Unexpected value after '--json'."},
        {{"now"}, "Unexpected argument 'now'."},
    };
    for (const auto& c : cases) {
        const SimParse p = Parse(c.args);
        EXPECT_FALSE(p.options) << c.error;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
}

} // namespace
} // namespace kestrel::tools
