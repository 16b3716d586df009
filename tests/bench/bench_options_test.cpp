/*
 * Feeds argument lists to the parsers of the two benchmarks and checks both outcomes: filled
 * options or an exact error text. Two helpers put a program name in front, as a real argument list
 * has one. A result's Options must be tested before use, since a refused list leaves it empty and
 * explains itself in Error. The expected values pin defaults, ranges and wording, so a change to
 * one of these in the parsers needs the same change here.
 */
#include "bench/bench_options.h"

#include <gtest/gtest.h>

namespace kestrel::bench {
namespace {

// The fixed path is what Headless falls back to when --headless is absent, so the defaults test
// can recognise it.
BenchParse<OutputCycleOptions> Cycle(const QStringList& args) {
    return ParseOutputCycleArgs(QStringList{"output_cycle_bench"} + args,
                                "/beside/kestrel-headless");
}
BenchParse<MessageRateOptions> Rate(const QStringList& args) {
    return ParseMessageRateArgs(QStringList{"message_rate_bench"} + args);
}

TEST(BenchOptions, DefaultsAndEveryOptionTaken) {
    const auto none = Cycle({});
    // Stops the test on failure, because the next lines dereference Options.
    ASSERT_TRUE(none.Options) << none.Error;
    EXPECT_EQ(none.Options->DurationS, 60);
    EXPECT_EQ(none.Options->FloodRate, 25'000);
    EXPECT_EQ(none.Options->BusyPerCore, 4);
    EXPECT_EQ(none.Options->Headless, "/beside/kestrel-headless");
    EXPECT_EQ(none.Options->Phases, "idle,flood,busy,window");

    // Mixes both spellings, "--duration 20" and "--flood-rate=0". The zeros matter: a given 0 must
    // stay 0 and not turn into the defaults 25000 and 4.
    const auto all = Cycle({"--duration",
                            "20",
                            "--flood-rate=0",
                            "--busy-per-core",
                            "0",
                            "--warmup",
                            "1.5",
                            "--headless",
                            "/h",
                            "--window",
                            "/w",
                            "--busy-gui-ms",
                            "1000",
                            "--phases",
                            "idle",
                            "--dump",
                            "/d",
                            "--json-file",
                            "/j",
                            "--json",
                            "--check"});
    ASSERT_TRUE(all.Options) << all.Error;
    const OutputCycleOptions& o = *all.Options;
    EXPECT_EQ(o.DurationS, 20);
    EXPECT_EQ(o.FloodRate, 0);
    EXPECT_EQ(o.BusyPerCore, 0);
    EXPECT_EQ(o.WarmupS, 1.5);
    EXPECT_EQ(o.Headless, "/h");
    EXPECT_EQ(o.Window, "/w");
    EXPECT_EQ(o.BusyGuiMs, 1000);
    EXPECT_EQ(o.Phases, "idle");
    EXPECT_EQ(o.Dump, "/d");
    EXPECT_EQ(o.JsonFile, "/j");
    EXPECT_TRUE(o.Json && o.Check);

    // 600 s, rate 1000 and 4 senders lie exactly on limits named in the error texts below, which
    // shows that those limits are inclusive.
    const auto rate = Rate({"--duration", "600", "--sustain-rate", "1000", "--senders", "4"});
    ASSERT_TRUE(rate.Options) << rate.Error;
    EXPECT_EQ(rate.Options->DurationS, 600);
    EXPECT_EQ(rate.Options->SustainRate, 1000);
    EXPECT_EQ(rate.Options->Senders, 4);
    EXPECT_EQ(Rate({}).Options->SustainRate, 220'000);

    // Help and version requests come back as flags of the result; the parser returns instead of
    // ending the program.
    EXPECT_TRUE(Cycle({"--help"}).Help);
    EXPECT_TRUE(Rate({"--version"}).Version);
    EXPECT_TRUE(OutputCycleHelpText().contains("--busy-per-core <N>"));
    EXPECT_TRUE(MessageRateHelpText().contains("--sustain-rate <N>"));
}

TEST(BenchOptions, EveryLoadStaysBounded) {
    // Several values lie one step outside their range, such as 3601 against 3600. "5s" shows that
    // a number must be readable to its end, and 2.5 that the busy count takes no fraction, though
    // --warmup accepted 1.5 above. Both get the ordinary range message.
    const struct {
        QStringList Args;
        const char* Error;
    } cycle[] = {
        {{"--duration", "0.5"}, "--duration 0.5: must be 1..3600"},
        {{"--duration", "3601"}, "--duration 3601: must be 1..3600"},
        {{"--duration", "5s"}, "--duration 5s: must be 1..3600"},
        {{"--flood-rate", "200001"}, "--flood-rate 200001: must be 0..200000"},
        {{"--busy-per-core", "17"}, "--busy-per-core 17: must be 0..16"},
        {{"--busy-per-core", "2.5"}, "--busy-per-core 2.5: must be 0..16"},
        {{"--busy-gui-ms", "0"}, "--busy-gui-ms 0: must be 1..1000"},
        {{"--warmup", "31"}, "--warmup 31: must be 1..30"},
        {{"--duration"}, "Missing value after '--duration'."},
        {{"--check=yes"}, "Unexpected value after '--check'."},
        {{"--frobnicate"}, "Unknown option 'frobnicate'."},
        {{"idle"}, "Unexpected argument 'idle'."},
    };
    for (const auto& c : cycle) {
        const auto p = Cycle(c.Args);
        // One bad argument refuses the whole list, so no half-filled options are handed on.
        EXPECT_FALSE(p.Options);
        EXPECT_EQ(p.Error, c.Error);
    }
    // The same option name can have another limit here: --duration ends at 600 instead of 3600,
    // and --flood-rate is not known at all.
    const struct {
        QStringList Args;
        const char* Error;
    } rate[] = {
        {{"--duration", "601"}, "--duration 601: must be 1..600"},
        {{"--sustain-rate", "999"}, "--sustain-rate 999: must be 1000..2000000"},
        {{"--senders", "0"}, "--senders 0: must be 1..4"},
        {{"--warmup", "0"}, "--warmup 0: must be 1..30"},
        {{"--flood-rate", "1"}, "Unknown option 'flood-rate'."},
    };
    for (const auto& c : rate) {
        const auto p = Rate(c.Args);
        EXPECT_FALSE(p.Options);
        EXPECT_EQ(p.Error, c.Error);
    }
}

} // namespace
} // namespace kestrel::bench
