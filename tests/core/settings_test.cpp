/*
 * Checks how the text of a settings file becomes the values the console runs with, and that the
 * documented key table agrees with the schema. Parsing cases hand a short INI text to
 * ParseMotionSettings; several compare the whole struct, so a key that disturbs an unrelated field
 * fails too. Cases that read from disk use a fixture that creates a temporary directory before
 * each test and deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "core/settings.h"
#include "core/settings_schema.h"
#include "recording/recording.h"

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
    // One key in the file changes one field and leaves the rest at their defaults; section and key
    // names match in any case.
    EXPECT_EQ(ParseMotionSettings("[PULSES]\nMaxSum=30000\n"), onlyMax);
    EXPECT_EQ(ParseMotionSettings("[pulses]\nmaxsum=30000\n"), onlyMax);

    // A number that does not read becomes 0. It does not fall back to the default of 5000.
    const MotionSettings abc = ParseMotionSettings("[RUNTIME]\nFULLTIME=abc\n");
    EXPECT_EQ(abc.FullTimeMs, 0);
    // 70 characters go in and the first 63 come out: an overlong address is cut, not refused.
    const MotionSettings longIp =
        ParseMotionSettings("[RemoteNET]\nRemoteIP=" + std::string(70, '1'));
    EXPECT_EQ(longIp.RemoteIp, std::string(63, '1'));

    // MaxSum lies below MinSum on purpose: the parser keeps an inverted stroke as written and does
    // not swap the ends.
    const MotionSettings full = ParseMotionSettings(
        "[RemoteNET]\nRemoteIP=10.0.0.9\nRemotePort=1\n[LocalNET]\nLocalPort=2000\n"
        "[PULSES]\nMaxSum=-5\nMinSum=7\n[RUNTIME]\nFULLTIME=75\n"
        "[MBOXEFFECT]\nEFFECT1BIT=13\nEFFECT2BIT=0\n"
        "[SAFETY]\nLinkTimeoutMs=500\nMaxStepPulses=400\n[LocalNET]\nAllowedSenders=127.0.0.1, "
        "10.0.0.0/8\n");
    // The initialiser is positional, so it follows the field order of MotionSettings: StrokeTop
    // (-5) comes before StrokeBottom (7).
    EXPECT_EQ(full, (MotionSettings{"10.0.0.9", 1, 2000, -5, 7, 75, 13, 0, 500, 400, ""}))
        << "only the first [LocalNET] section is read";
    // Blanks around the value are dropped; the one after the comma stays.
    EXPECT_EQ(
        ParseMotionSettings("[LocalNET]\nAllowedSenders= 127.0.0.1, 10.0.0.0/8 \n").AllowedSenders,
        "127.0.0.1, 10.0.0.0/8");
    // The list is read whole, however long: a cut could end inside an entry
    // and widen it.
    const std::string hall = std::string(5000, ' ') + "10.1.2.0/24";
    // The leading x keeps the 5000 blanks inside the value, where trimming cannot reach them, so
    // all 5012 characters must come back.
    EXPECT_EQ(ParseMotionSettings("[LocalNET]\nAllowedSenders=x" + hall).AllowedSenders,
              "x" + hall);
}

// The settings table of docs/settings.md is the schema's: every key the
// console reads has its row, with its section and default, and no row names
// a key the console does not read.
TEST(SettingsSchema, DocumentedTableListsEveryKeyWithItsDefault) {
    std::ifstream doc(KESTREL_SOURCE_DIR "/docs/settings.md");
    ASSERT_TRUE(doc.good());
    using Row = std::tuple<std::string, std::string, std::string>;
    // A multiset keeps duplicates, so a key documented twice fails the comparison as surely as a
    // missing one.
    std::multiset<Row> rows;
    std::string line;
    bool inSection = false;
    while (std::getline(doc, line)) {
        // Any later line starting with # closes the section again, a deeper subheading included.
        if (line.rfind("#", 0) == 0) inSection = line == "## The keys";
        // Only rows whose first cell opens with a backquote count, which passes over the table's
        // header and separator rows.
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading bar keeps the first cell from coming out empty: "| `PULSES` |
        // `MaxSum` |" splits into PULSES and MaxSum once trimmed.
        std::stringstream split(line.substr(1));
        for (std::string cell; std::getline(split, cell, '|');) {
            const auto first = cell.find_first_not_of(" `");
            const auto last = cell.find_last_not_of(" `");
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        // Only section, key and default are compared; further columns are free text.
        ASSERT_GE(cells.size(), 3u) << line;
        rows.insert({cells[0], cells[1], cells[2]});
    }
    std::multiset<Row> schema;
    for (const SettingField& f : SettingsSchema())
        schema.insert({std::string(f.Section), std::string(f.Key), SettingDefaultText(f)});
    EXPECT_EQ(rows, schema);
}

TEST(SettingsSchema, FindsKeysAsTheReaderMatchesThem) {
    // Stops the test here on a null result, since the next line dereferences it.
    ASSERT_NE(FindSetting("pulses", "MAXSUM"), nullptr);
    EXPECT_EQ(FindSetting("pulses", "MAXSUM")->Number, &MotionSettings::StrokeTop);
    // The key exists, but under another section, so the pair is not found.
    EXPECT_EQ(FindSetting("RUNTIME", "MaxSum"), nullptr);
    // Comparing addresses shows that both lookups reach the same schema entry, not two equal
    // copies.
    EXPECT_EQ(&SettingFor(&MotionSettings::AllowedSenders),
              FindSetting("LocalNET", "AllowedSenders"));
    // Defaults with a special meaning are spelled out in words, and the documented table has to
    // use the same wording.
    EXPECT_EQ(SettingDefaultText(SettingFor(&MotionSettings::AllowedSenders)), "empty (anyone)");
    EXPECT_EQ(SettingDefaultText(SettingFor(&MotionSettings::MotionTimeoutMs)), "0 (off)");
    EXPECT_EQ(SettingDefaultText(SettingFor(&MotionSettings::RemoteIp)), "127.0.0.1");
}

// Zero and negative values switch the timeout off; positive ones below 100 are raised to 100, so 1
// and 99 both give 100.
TEST(Settings, MotionTimeoutInForce) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0},    {-5, 0},    {1, 100},
                                                           {99, 100}, {100, 100}, {500, 500}};
    for (const auto& [written, inForce] : cases) {
        MotionSettings s;
        s.MotionTimeoutMs = written;
        EXPECT_EQ(EffectiveMotionTimeoutMs(s), inForce) << written;
    }
}

// The process id in the directory name keeps test processes running at the same time from deleting
// each other's files.
class SettingsFiles : public ::testing::Test {
  protected:
    fs::path dir_ = fs::temp_directory_path() / ("kestrel-settings-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(SettingsFiles, UnreadableOrOddFilesGiveDefaults) {
    const MotionSettings defaults;
    EXPECT_EQ(ReadMotionSettings((dir_ / "missing.ini").string()), defaults);
    fs::create_directories(dir_ / "adir.ini");
    EXPECT_EQ(ReadMotionSettings((dir_ / "adir.ini").string()), defaults);
    {
        // The inner scope closes the stream, so the whole file is written out before it is read.
        std::ofstream big(dir_ / "big.ini", std::ios::binary);
        // About 5 MB of other sections come before the one that matters, so a reader that stopped
        // at a size limit would miss MaxSum.
        for (int i = 0; i < 80'000; ++i)
            big << "[junk" << i << "]\nx=" << std::string(50, 'q') << "\n";
        big << "[PULSES]\nMaxSum=123\n";
    }
    EXPECT_EQ(ReadMotionSettings((dir_ / "big.ini").string()).StrokeTop, 123);
}

// The interlocks are watched exactly when the section is there; each input
// at its address, a named input that does not read as one watched at none.
TEST(Settings, InterlocksOnlyWithTheirSection) {
    EXPECT_FALSE(ParseMotionSettings("[SAFETY]\nMaxStepPulses=1\n").Interlocks.Enabled);
    const MotionSettings s = ParseMotionSettings(
        "[interlocks]\nModbusHost=192.168.15.20\nModbusPort=1502\nRestraint=12\nGate=\n"
        "LocalStop=3a\nDebounceMs=40\n");
    const InterlockSettings& il = s.Interlocks;
    EXPECT_TRUE(il.Enabled);
    EXPECT_EQ(il.ModbusHost, "192.168.15.20");
    EXPECT_EQ(il.ModbusPort, 1502);
    // UnitId and OccupancyLossMs are not in the text, so these are their defaults.
    EXPECT_EQ(il.UnitId, 1);
    EXPECT_EQ(il.DebounceMs, 40);
    EXPECT_EQ(il.OccupancyLossMs, 1000);
    EXPECT_EQ(il.Address[0], 12);
    EXPECT_EQ(il.Address[1], std::nullopt) << "empty: not watched";
    EXPECT_EQ(il.Address[2], std::nullopt);
    EXPECT_EQ(il.Address[3], -1) << "named but unreadable: watched, always open";
    // Bits 0 and 3 are set, 1 + 8 = 9: the input with a readable address and the one whose address
    // does not read.
    EXPECT_EQ(WatchedInterlocks(il), 0x09);
    // The recorded settings read back as these.
    EXPECT_TRUE(ParseMotionSettings(rec::SettingsText(s)) == s);
}

} // namespace
} // namespace kestrel
