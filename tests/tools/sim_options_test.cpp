/*
 * Checks how a list of command-line words becomes simulator options, without starting a process.
 * Parse hands the words to ParseSimArgs and gets back a SimParse: Options on success, otherwise an
 * Error text to match, with Version and Help as flags of their own. The first test walks through
 * accepted command lines, the second runs a table of refused ones.
 */
#include "tools/sim_options.h"

#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

// The program name fills the first place, as argv[0] does. With an empty list the parser sees only
// that name and must return the defaults, not an "Unexpected argument".
SimParse Parse(const QStringList& args) {
    return ParseSimArgs(QStringList{"kestrel-controller-sim"} + args);
}

TEST(SimOptions, DefaultsAreBoundedAndWhereTheControllerListens) {
    const SimParse p = Parse({});
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->Bind, "0.0.0.0");
    EXPECT_EQ(p.Options->Port, 7408);
    EXPECT_EQ(p.Options->DurationSeconds, 60);
    EXPECT_FALSE(p.Options->Frames);
    EXPECT_EQ(p.Options->StrokeMin, 0);
    EXPECT_EQ(p.Options->StrokeMax, 20000);
    EXPECT_EQ(p.Options->ExpectedIntervalMs, 50);
    EXPECT_EQ(p.Options->Live, SimOptions::Live::Auto);

    // "-100" follows --min and starts with a dash, yet it has to be read as a value and not as an
    // option. "+100" has to come out as 100.
    const SimParse q =
        Parse({"--frames", "40", "--json", "--min", "-100", "--max", "+100", "--live"});
    ASSERT_TRUE(q.Options) << q.Error;
    EXPECT_EQ(q.Options->Frames, 40);
    EXPECT_EQ(q.Options->DurationSeconds, 60) << "--frames alone keeps the time bound";
    EXPECT_EQ(q.Options->StrokeMin, -100);
    EXPECT_EQ(q.Options->StrokeMax, 100);
    EXPECT_TRUE(q.Options->Json);
    EXPECT_EQ(q.Options->Live, SimOptions::Live::On);

    // Mixes the two spellings, "--name=value" and "--name value". Port 0 is a valid request, and
    // 5.5 shows that the duration takes fractions.
    const SimParse r =
        Parse({"--frames=40", "--duration=5.5", "--plot=a=b.png", "--port", "0", "--bind",
               "127.0.0.1", "--ack", "--quiet", "--csv", "log.csv", "--expect-ms", "20"});
    ASSERT_TRUE(r.Options) << r.Error;
    EXPECT_EQ(r.Options->Frames, 40);
    EXPECT_EQ(r.Options->DurationSeconds, 5.5);
    EXPECT_EQ(r.Options->PlotPath, "a=b.png") << "only the first '=' splits";
    EXPECT_EQ(r.Options->Port, 0);
    EXPECT_EQ(r.Options->Bind, "127.0.0.1");
    EXPECT_TRUE(r.Options->Ack && r.Options->Quiet);
    EXPECT_EQ(r.Options->CsvPath, "log.csv");
    EXPECT_EQ(r.Options->ExpectedIntervalMs, 20);

    // When the two switches contradict each other, the later one wins, so both orders are tried.
    EXPECT_EQ(Parse({"--live", "--no-live"}).Options->Live, SimOptions::Live::Off);
    EXPECT_EQ(Parse({"--no-live", "--live"}).Options->Live, SimOptions::Live::On);
    EXPECT_TRUE(Parse({"--version"}).Version);
    EXPECT_TRUE(Parse({"-h"}).Help);
    EXPECT_TRUE(SimHelpText().contains("--expect-ms <MS>"));
}

TEST(SimOptions, RefusesWhatCannotRun) {
    // Error is only a fragment of the expected message. The values sit just past a limit where
    // there is one: 86401, 65536, and 2147483648, which is one more than a 32-bit signed integer
    // holds. Equal --min and --max are refused because the stroke would be empty. The '=' forms
    // are reported with a space, so "--port=" gives "--port " followed by an empty value.
    const struct {
        QStringList Args;
        const char* Error;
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
        const SimParse p = Parse(c.Args);
        EXPECT_FALSE(p.Options) << c.Error;
        EXPECT_NE(p.Error.find(c.Error), std::string::npos) << p.Error;
    }
}

} // namespace
} // namespace kestrel::tools
