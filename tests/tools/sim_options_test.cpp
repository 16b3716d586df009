#include "tools/sim_options.h"

#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

TEST(SimOptionsTest, DefaultsAreBoundedAndWhereTheControllerListens) {
    const SimParse p = ParseSimArgs({});
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->bind, "0.0.0.0");
    EXPECT_EQ(p.options->port, 7408);
    EXPECT_EQ(p.options->durationSeconds, 60);
    EXPECT_FALSE(p.options->frames);
    EXPECT_EQ(p.options->strokeMin, 0);
    EXPECT_EQ(p.options->strokeMax, 20000);

    const SimParse q =
        ParseSimArgs({"--frames", "40", "--json", "--min", "-100", "--max", "+100", "--live"});
    ASSERT_TRUE(q.options) << q.error;
    EXPECT_EQ(q.options->frames, 40);
    EXPECT_EQ(q.options->durationSeconds, 60) << "--frames alone keeps the time bound";
    EXPECT_EQ(q.options->strokeMin, -100);
    EXPECT_EQ(q.options->strokeMax, 100);
    EXPECT_EQ(q.options->live, SimOptions::Live::On);

    const SimParse r = ParseSimArgs({"--frames=40", "--duration=5.5", "--plot=a=b.png"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->frames, 40);
    EXPECT_EQ(r.options->durationSeconds, 5.5);
    EXPECT_EQ(r.options->plotPath, "a=b.png") << "only the first '=' splits";
    EXPECT_TRUE(ParseSimArgs({"--version"}).version);
}

TEST(SimOptionsTest, RefusesWhatCannotRun) {
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames 0: must be 1..1000000000"},
        {{"--duration", "0"}, "--duration 0: must be above 0"},
        {{"--duration", "86401"}, "--duration 86401"},
        {{"--duration", "inf"}, "--duration inf"},
        {{"--port", "65536"}, "--port 65536: must be 0..65535"},
        {{"--min", "10", "--max", "10"}, "--min must be below --max"},
        {{"--max", "1.5"}, "--max 1.5: must be an integer"},
        {{"--duration=100000"}, "--duration 100000: must be above 0"},
        {{"--port="}, "--port : must be 0..65535"},
        {{"--json=yes"}, "--json takes no value"},
    };
    for (const auto& c : cases) {
        const SimParse p = ParseSimArgs(c.args);
        EXPECT_FALSE(p.options) << c.error;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
}

} // namespace
} // namespace kestrel::tools
