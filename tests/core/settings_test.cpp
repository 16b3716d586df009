#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/settings.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

TEST(MotionSettings, DefaultsAndFileValues) {
    const MotionSettings defaults;
    EXPECT_EQ(ParseMotionSettings(""), defaults);
    EXPECT_EQ(defaults.RemoteIp, "127.0.0.1");
    EXPECT_EQ(defaults.RemotePort, 5850);
    EXPECT_EQ(defaults.LocalPort, 1030);
    EXPECT_EQ(defaults.StrokeTop, 20000);
    EXPECT_EQ(defaults.StrokeBottom, 0);
    EXPECT_EQ(defaults.FullTimeMs, 5000);
    EXPECT_EQ(defaults.Effect1Number, 1);
    EXPECT_EQ(defaults.Effect2Number, 2);

    MotionSettings onlyMax = defaults;
    onlyMax.StrokeTop = 30000;
    EXPECT_EQ(ParseMotionSettings("[PULSES]\nMaxSum=30000\n"), onlyMax);
    EXPECT_EQ(ParseMotionSettings("[pulses]\nmaxsum=30000\n"), onlyMax);

    const MotionSettings abc = ParseMotionSettings("[RUNTIME]\nFULLTIME=abc\n");
    EXPECT_EQ(abc.FullTimeMs, 0);
    const MotionSettings longIp =
        ParseMotionSettings("[RemoteNET]\nRemoteIP=" + std::string(70, '1'));
    EXPECT_EQ(longIp.RemoteIp, std::string(63, '1'));

    const MotionSettings full = ParseMotionSettings(
        "[RemoteNET]\nRemoteIP=10.0.0.9\nRemotePort=1\n[LocalNET]\nLocalPort=2000\n"
        "[PULSES]\nMaxSum=-5\nMinSum=7\n[RUNTIME]\nFULLTIME=75\n"
        "[MBOXEFFECT]\nEFFECT1BIT=13\nEFFECT2BIT=0\n"
        "[SAFETY]\nLinkTimeoutMs=500\nMaxStepPulses=400\n[LocalNET]\nAllowedSenders=127.0.0.1, "
        "10.0.0.0/8\n");
    EXPECT_EQ(full, (MotionSettings{"10.0.0.9", 1, 2000, -5, 7, 75, 13, 0, 500, 400, ""}))
        << "only the first [LocalNET] section is read";
    EXPECT_EQ(
        ParseMotionSettings("[LocalNET]\nAllowedSenders= 127.0.0.1, 10.0.0.0/8 \n").AllowedSenders,
        "127.0.0.1, 10.0.0.0/8");
}

TEST(Settings, LinkTimeoutInForce) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0},    {-5, 0},    {1, 100},
                                                           {99, 100}, {100, 100}, {500, 500}};
    for (const auto& [written, inForce] : cases) {
        MotionSettings s;
        s.LinkTimeoutMs = written;
        EXPECT_EQ(EffectiveLinkTimeoutMs(s), inForce) << written;
    }
}

class SettingsFiles : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("kestrel-settings-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(SettingsFiles, UnreadableOrOddFilesGiveDefaults) {
    const MotionSettings defaults;
    EXPECT_EQ(ReadMotionSettings((dir / "missing.ini").string()), defaults);
    fs::create_directories(dir / "adir.ini");
    EXPECT_EQ(ReadMotionSettings((dir / "adir.ini").string()), defaults);
    {
        std::ofstream big(dir / "big.ini", std::ios::binary);
        for (int i = 0; i < 80'000; ++i)
            big << "[junk" << i << "]\nx=" << std::string(50, 'q') << "\n";
        big << "[PULSES]\nMaxSum=123\n";
    }
    EXPECT_EQ(ReadMotionSettings((dir / "big.ini").string()).StrokeTop, 123);
}

} // namespace
} // namespace kestrel
