#include "bench/bench_options.h"

#include <gtest/gtest.h>

namespace kestrel::bench {
namespace {

BenchParse<OutputCycleOptions> Cycle(const QStringList& args) {
    return ParseOutputCycleArgs(QStringList{"output_cycle_bench"} + args,
                                "/beside/kestrel-headless");
}
BenchParse<MessageRateOptions> Rate(const QStringList& args) {
    return ParseMessageRateArgs(QStringList{"message_rate_bench"} + args);
}

TEST(BenchOptions, DefaultsAndEveryOptionTaken) {
    const auto none = Cycle({});
    ASSERT_TRUE(none.options) << none.error;
    EXPECT_EQ(none.options->durationS, 60);
    EXPECT_EQ(none.options->floodRate, 25'000);
    EXPECT_EQ(none.options->busyPerCore, 4);
    EXPECT_EQ(none.options->headless, "/beside/kestrel-headless");
    EXPECT_EQ(none.options->phases, "idle,flood,busy,window");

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
    ASSERT_TRUE(all.options) << all.error;
    const OutputCycleOptions& o = *all.options;
    EXPECT_EQ(o.durationS, 20);
    EXPECT_EQ(o.floodRate, 0);
    EXPECT_EQ(o.busyPerCore, 0);
    EXPECT_EQ(o.warmupS, 1.5);
    EXPECT_EQ(o.headless, "/h");
    EXPECT_EQ(o.window, "/w");
    EXPECT_EQ(o.busyGuiMs, 1000);
    EXPECT_EQ(o.phases, "idle");
    EXPECT_EQ(o.dump, "/d");
    EXPECT_EQ(o.jsonFile, "/j");
    EXPECT_TRUE(o.json && o.check);

    const auto rate = Rate({"--duration", "600", "--sustain-rate", "1000", "--senders", "4"});
    ASSERT_TRUE(rate.options) << rate.error;
    EXPECT_EQ(rate.options->durationS, 600);
    EXPECT_EQ(rate.options->sustainRate, 1000);
    EXPECT_EQ(rate.options->senders, 4);
    EXPECT_EQ(Rate({}).options->sustainRate, 220'000);

    EXPECT_TRUE(Cycle({"--help"}).help);
    EXPECT_TRUE(Rate({"--version"}).version);
    EXPECT_TRUE(OutputCycleHelpText().contains("--busy-per-core <N>"));
    EXPECT_TRUE(MessageRateHelpText().contains("--sustain-rate <N>"));
}

TEST(BenchOptions, EveryLoadStaysBounded) {
    const struct {
        QStringList args;
        const char* error;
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
        const auto p = Cycle(c.args);
        EXPECT_FALSE(p.options);
        EXPECT_EQ(p.error, c.error);
    }
    const struct {
        QStringList args;
        const char* error;
    } rate[] = {
        {{"--duration", "601"}, "--duration 601: must be 1..600"},
        {{"--sustain-rate", "999"}, "--sustain-rate 999: must be 1000..2000000"},
        {{"--senders", "0"}, "--senders 0: must be 1..4"},
        {{"--warmup", "0"}, "--warmup 0: must be 1..30"},
        {{"--flood-rate", "1"}, "Unknown option 'flood-rate'."},
    };
    for (const auto& c : rate) {
        const auto p = Rate(c.args);
        EXPECT_FALSE(p.options);
        EXPECT_EQ(p.error, c.error);
    }
}

} // namespace
} // namespace kestrel::bench
