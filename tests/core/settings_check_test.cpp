/*
 * Feeds small settings files to the checker and compares its warnings, notes and reported values
 * with what is expected, and in several tests with what the console's own reader makes of the same
 * text. Text goes through CheckSettingsText; files on disk go through CheckSettingsFile, which
 * also reports whether the file could be read at all. Besides hand-written cases there is a timing
 * bound, a size limit and a run of generated files that must leave checker and reader in
 * agreement. The tests share no state; those that write to disk put the process id into the path,
 * so parallel runs do not collide.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ini_reader.h"
#include "core/settings_check.h"
#include "fuzz/settings_agreement.h"
#include "net/sender_allow_list.h"

namespace kestrel {
namespace {

// Flattens the warnings to one "line: text" row each. Comparing this with an empty string, rather
// than testing the count, makes a failing test print the warnings that were not expected.
std::string Joined(const SettingsCheck& c) {
    std::string out;
    for (const ConfigFinding& w : c.Warnings)
        out += std::to_string(w.Line) + ": " + w.Text + "\n";
    return out;
}

// Finds a value by its exact, case-sensitive key. The result refers into c, so c has to outlive
// it; passing a temporary check would leave the reference dangling.
const SettingValue& ValueOf(const SettingsCheck& c, std::string_view key) {
    for (const SettingValue& v : c.Values)
        if (v.Key == key) return v;
    // A key that is not listed records a failure without ending the test. The static object gives
    // the caller something valid to refer to, so its remaining expectations still run.
    static const SettingValue none;
    ADD_FAILURE() << "no value for " << key;
    return none;
}

// The sample file as shipped is clean: every value from the file, no warning.
TEST(SettingsCheck, ShippedSampleIsClean) {
    // The path is joined by literal concatenation, so KESTREL_SOURCE_DIR has to expand to a string
    // literal. The assertion that follows must come before *bytes, which is only valid when the
    // read succeeded.
    const auto bytes = ReadFileBytes(KESTREL_SOURCE_DIR "/Parameters/NetandMotorconfig.ini");
    ASSERT_TRUE(bytes);
    const SettingsCheck c = CheckSettingsText(*bytes);
    EXPECT_EQ(Joined(c), "");
    EXPECT_TRUE(ValueOf(c, "MaxSum").FromFile);
    // The sample turns the safety options on.
    EXPECT_TRUE(ValueOf(c, "LinkTimeoutMs").FromFile);
    EXPECT_EQ(ValueOf(c, "LinkTimeoutMs").Value, "500");
    EXPECT_EQ(ValueOf(c, "MaxStepPulses").Value, "1000");
    EXPECT_EQ(ValueOf(c, "AllowedSenders").Value, "127.0.0.1");
}

struct FileCase {
    const char* Name;
    // A std::string rather than a literal pointer, because some rows build their text, such as an
    // address of 70 digits.
    std::string File;
    std::vector<std::string> Warnings; // "line: start of text", in order
};

// Limits are tested from both sides where a row can do so: a LinkTimeoutMs of 99 warns and 100
// does not, a RemoteIP of 70 bytes is cut and 63 is kept. Wrapped numbers follow 32-bit
// arithmetic: 3000000000 - 4294967296 = -1294967296, which then also falls below the default
// MinSum of 0 and earns a second warning. A stroke of -2147483648 is reported too: the opposite
// move, +2147483648, is one more than a signed 32-bit number can hold.
TEST(SettingsCheck, WarnsAboutWhatTheReaderForgives) {
    const FileCase cases[] = {
        {"empty file: all defaults, nothing wrong", "", {}},
        {"misspelt key",
         "[PULSES]\nMaxSun=30000\n",
         {"2: unknown key MaxSun in [PULSES]: not read; did you mean MaxSum?"}},
        {"key in the wrong section",
         "[LocalNET]\nFULLTIME=2000\n",
         {"2: unknown key FULLTIME in [LocalNET]: not read; FULLTIME belongs in [RUNTIME]"}},
        {"hash is no comment",
         "[PULSES]\n#MaxSum=1\n",
         {"2: unknown key #MaxSum in [PULSES]: not read; '#'"}},
        {"unknown section",
         "[PULSE]\nMaxSum=1\n",
         {"1: unknown section [PULSE]: nothing in it is read; did you mean [PULSES]?"}},
        {"second section of a name",
         "[PULSES]\nMaxSum=3\n[pulses]\nMinSum=1\n",
         {"3: a second [pulses] section: only the one at line 1 is read"}},
        {"key given twice",
         "[PULSES]\r\nMaxSum=3\r\n\r\nMaxSum=4\r\n",
         {"4: MaxSum given again: the value at line 2 is used"}},
        {"no equals sign", "[PULSES]\nMaxSum 30000\n", {"2: 'MaxSum 30000' has no '=': not read"}},
        {"before the first section",
         "LocalPort=4000\n[LocalNET]\n",
         {"1: 'LocalPort=4000' stands before the first section"}},
        {"not a number",
         "[RUNTIME]\nFULLTIME=abc\n",
         {"2: FULLTIME=abc is not a whole 32-bit number: it reads as 0",
          "2: FULLTIME 0 ms: every ramp is a single jump"}},
        {"trailing text",
         "[LocalNET]\nLocalPort=4000 ; games\n",
         {"2: LocalPort=4000 ; games is not a whole 32-bit number: it reads as 4000"}},
        {"empty value",
         "[RUNTIME]\nFULLTIME=\n",
         {"2: FULLTIME is empty: the default 5000 is used"}},
        {"equal stroke ends",
         "[PULSES]\nMaxSum=500\nMinSum=500\n",
         {"3: MaxSum equals MinSum (500): the platform cannot move"}},
        {"inverted stroke",
         "[PULSES]\nMaxSum=0\nMinSum=20000\n",
         {"3: MaxSum 0 is below MinSum 20000"}},
        {"stroke beyond 32 bits",
         "[PULSES]\nMaxSum=2000000000\nMinSum=-2000000000\n",
         {"3: the stroke MaxSum - MinSum (4000000000 pulses) does not fit in 32 bits (prepare "
          "would drive every actuator to -2147483648 instead of the middle): the console "
          "refuses every command and message that would move the platform"}},
        {"stroke beyond 32 bits, downward",
         "[PULSES]\nMaxSum=-2000000000\nMinSum=2000000000\n",
         {"3: MaxSum -2000000000 is below MinSum 2000000000",
          "3: the stroke MaxSum - MinSum (-4000000000 pulses) does not fit in 32 bits"}},
        {"downward by 2^31: the middle is right, the ramp back up wraps",
         "[PULSES]\nMaxSum=-1073741824\nMinSum=1073741824\n",
         {"3: MaxSum -1073741824 is below MinSum 1073741824",
          "3: the stroke MaxSum - MinSum (-2147483648 pulses) does not fit in 32 bits: the "
          "console refuses every command and message that would move the platform"}},
        {"number that wraps",
         "[PULSES]\nMaxSum=3000000000\n",
         {"2: MaxSum=3000000000 is not a whole 32-bit number: it reads as -1294967296",
          "2: MaxSum -1294967296 is below MinSum 0"}},
        {"negative ramp",
         "[RUNTIME]\nFULLTIME=-5\n",
         {"2: FULLTIME -5 ms: every ramp is a single jump"}},
        {"prepare jumps",
         "[RUNTIME]\nFULLTIME=150\n",
         {"2: FULLTIME 150 ms: the prepare ramp is a single jump"}},
        {"ramp of an hour",
         "[RUNTIME]\nFULLTIME=3600000\n",
         {"2: FULLTIME 3600000 ms is above ten minutes"}},
        {"ten minutes is fine", "[RUNTIME]\nFULLTIME=600000\n", {}},
        {"random port",
         "[LocalNET]\nLocalPort=0\n",
         {"2: LocalPort 0: the system picks a random port"}},
        {"controller's port",
         "[LocalNET]\nLocalPort=8410\n",
         {"2: LocalPort 8410 is the controller link's port"}},
        {"no such port",
         "[LocalNET]\nLocalPort=70000\n",
         {"2: LocalPort 70000 is not a UDP port (1..65535)"}},
        {"effect outputs out of range",
         "[MBOXEFFECT]\nEFFECT1BIT=0\nEFFECT2BIT=13\n",
         {"2: EFFECT1BIT 0 is not an effect output (1..12)",
          "3: EFFECT2BIT 13 is not an effect output"}},
        {"one output for both",
         "[MBOXEFFECT]\nEFFECT1BIT=2\n",
         {"2: EFFECT1BIT and EFFECT2BIT both name output 2"}},
        {"good senders", "[LocalNET]\nAllowedSenders=192.168.15.20, 10.0.0.0/8,127.0.0.1/32\n", {}},
        {"bad senders",
         "[LocalNET]\nAllowedSenders=192.168.15.256,10.0.0.0/33,,host,1.2.3\n",
         {"2: AllowedSenders has an empty entry",
          "2: AllowedSenders entry '192.168.15.256' is not an IPv4 address",
          "2: AllowedSenders entry '10.0.0.0/33'", "2: AllowedSenders entry 'host'",
          "2: AllowedSenders entry '1.2.3'",
          "2: AllowedSenders names no readable address: no game can move the platform"}},
        {"senders the console cannot read",
         "[LocalNET]\nAllowedSenders=127.0.0.1, 010.0.0.1, 192.168.1.0/08\n",
         {"2: AllowedSenders entry '010.0.0.1' is not an IPv4 address",
          "2: AllowedSenders entry '192.168.1.0/08' is not an IPv4 address"}},
        {"a network of everyone",
         "[LocalNET]\nAllowedSenders=127.0.0.1, 10.1.2.3/0\n",
         {"2: AllowedSenders entry '10.1.2.3/0' admits every sender"}},
        {"separators only",
         "[LocalNET]\nAllowedSenders= , , \n",
         {"2: AllowedSenders has 3 empty entries",
          "2: AllowedSenders names no readable address: no game can move the platform"}},
        {"blank quoted list is as if missing", "[LocalNET]\nAllowedSenders=\" \"\n", {}},
        {"motion timeout raised",
         "[SAFETY]\nLinkTimeoutMs=1\n",
         {"2: LinkTimeoutMs=1 is shorter than two output periods: raised to 100 ms"}},
        {"motion timeout just short",
         "[SAFETY]\nLinkTimeoutMs=99\n",
         {"2: LinkTimeoutMs=99 is shorter than two output periods: raised to 100 ms"}},
        {"motion timeout at the shortest", "[SAFETY]\nLinkTimeoutMs=100\n", {}},
        {"the frames' port",
         "[LocalNET]\nLocalPort=7408\n",
         {"2: LocalPort 7408 is the port the position frames go to"}},
        {"address cut to 63",
         "[RemoteNET]\nRemoteIP=" + std::string(70, '1') + "\n",
         {"2: RemoteIP is 70 bytes long: only its first 63 are kept"}},
        {"address of 63 kept whole", "[RemoteNET]\nRemoteIP=" + std::string(63, '1') + "\n", {}},
        {"safety limits below zero",
         "[SAFETY]\nLinkTimeoutMs=-1\nMaxStepPulses=-100\n",
         {"2: LinkTimeoutMs -1 is below 0", "3: MaxStepPulses -100 is below 0"}},
        {"safety limits", "[safety]\nlinktimeoutms=500\nMaxStepPulses=400\n", {}},
        {"seat API with TLS",
         "[REMOTE]\nListenAddress=10.0.0.2\nTokenFile=/etc/"
         "t\nCertificateFile=c.pem\nKeyFile=k.pem\n",
         {}},
        {"seat API without TLS",
         "[REMOTE]\nListenAddress=10.0.0.2\nTokenFile=/etc/t\n",
         {"2: [REMOTE] without CertificateFile and KeyFile: the seat's state and commands cross "
          "the network unencrypted"}},
        {"seat API section alone",
         "[REMOTE]\n",
         {"0: [REMOTE] has no ListenAddress: the seat's API does not start",
          "0: [REMOTE] has no TokenFile: the seat's API does not start",
          "0: [REMOTE] without CertificateFile and KeyFile"}},
        {"seat API on a name, a network, a key alone, a start flag of 2",
         "[REMOTE]\nListenAddress=10.0.0.0/24\nTokenFile=t\nKeyFile=k.pem\nAllowRemoteStart=2\n",
         {"2: ListenAddress '10.0.0.0/24' is not an IPv4 address: the seat's API does not start",
          "4: KeyFile without CertificateFile: the seat's API does not start",
          "5: AllowRemoteStart 2 is neither 0 nor 1: remote start stays off"}},
        {"seat API on a host name",
         "[REMOTE]\nListenAddress=seat.local\nTokenFile=t\n"
         "CertificateFile=c\nKeyFile=k\n",
         {"2: ListenAddress 'seat.local' is not an IPv4 address"}},
    };
    for (const FileCase& c : cases) {
        const SettingsCheck check = CheckSettingsText(c.File);
        // Adds the row's name to failures reported in the rest of this iteration; without it they
        // would give only a source position shared by the whole table.
        SCOPED_TRACE(c.Name);
        // Has to be fatal: the loop below indexes check.Warnings by the expected count, and would
        // read past the end if fewer came back. It also makes an extra, unlisted warning fail the
        // row.
        ASSERT_EQ(check.Warnings.size(), c.Warnings.size()) << Joined(check);
        for (std::size_t i = 0; i < c.Warnings.size(); ++i) {
            // The line number is put in front of the text so that a single comparison covers both.
            const std::string got =
                std::to_string(check.Warnings[i].Line) + ": " + check.Warnings[i].Text;
            // rfind with position 0 can match only at the start, so this is a "starts with" test:
            // it gives 0 on a match and npos otherwise. Rows may therefore quote just the
            // beginning of a long message, and rewording its tail does not break them.
            EXPECT_EQ(got.rfind(c.Warnings[i], 0), 0u) << got;
        }
    }
}

// The values shown are the ones the console runs with, whatever the file.
TEST(SettingsCheck, ValuesAndWhereTheyCameFrom) {
    const std::string file =
        "[pulses]\nMaxSum = "
        "30000\n[LocalNET]\nLocalPort=\n[RUNTIME]\nFULLTIME=2s\n[SAFETY]\nMaxStepPulses=250\n";
    const SettingsCheck c = CheckSettingsText(file);
    // The reader's result serves as the reference. Expectations for LocalPort and FULLTIME are
    // taken from it instead of being written out, so they follow the reader if its defaults or
    // number parsing change.
    const MotionSettings used = ParseMotionSettings(file);
    EXPECT_EQ(c.Settings, used);
    EXPECT_EQ(ValueOf(c, "MaxSum").Value, "30000");
    EXPECT_TRUE(ValueOf(c, "MaxSum").FromFile);
    EXPECT_EQ(ValueOf(c, "MaxSum").Line, 2u);
    EXPECT_EQ(ValueOf(c, "MinSum").Value, "0");
    EXPECT_FALSE(ValueOf(c, "MinSum").FromFile);
    EXPECT_EQ(ValueOf(c, "LocalPort").Value, std::to_string(used.LocalPort));
    EXPECT_FALSE(ValueOf(c, "LocalPort").FromFile) << "an empty value reads as the default";
    EXPECT_EQ(ValueOf(c, "FULLTIME").Value, std::to_string(used.FullTimeMs));
    // "2s" is not a clean number, yet it counts as coming from the file, unlike the empty
    // LocalPort, which falls back to the default.
    EXPECT_TRUE(ValueOf(c, "FULLTIME").FromFile);
    EXPECT_EQ(ValueOf(c, "MaxStepPulses").Value, "250");
    EXPECT_EQ(ValueOf(c, "RemoteIP").Value, "127.0.0.1");
    // Keys absent from the file are listed as well, so the count does not depend on the input. A
    // setting added to or removed from the checker's list needs this number changed.
    EXPECT_EQ(c.Values.size(), 21u);
}

// Covers the three outcomes apart from size: no file, something at the path that is not a regular
// file, and a readable file. In the first two the settings must still be usable, as plain
// defaults.
TEST(SettingsCheck, MissingAndUnreadableFiles) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kestrel_check_" + std::to_string(::getpid()));
    // A directory bearing an .ini name is the unreadable case; unlike a file with its permissions
    // removed, it also fails for a test run as root. The call creates the parent too, so for
    // none.ini only the file itself is missing.
    fs::create_directories(dir / "folder.ini");
    const SettingsCheck missing = CheckSettingsFile((dir / "none.ini").string());
    EXPECT_EQ(missing.File, SettingsCheck::FileState::Missing);
    ASSERT_EQ(missing.Warnings.size(), 1u);
    EXPECT_EQ(missing.Warnings[0].Text, "the file is missing: every value is its default");
    EXPECT_EQ(missing.Settings, MotionSettings{});

    const SettingsCheck folder = CheckSettingsFile((dir / "folder.ini").string());
    EXPECT_EQ(folder.File, SettingsCheck::FileState::Unreadable);
    ASSERT_EQ(folder.Warnings.size(), 1u);
    EXPECT_EQ(folder.Warnings[0].Text,
              "the file cannot be read (not a regular file): every value is its default");

    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the check opens the file. The one warning expected comes from MaxSum 1
    // lying below MinSum 2.
    std::ofstream(dir / "good.ini") << "[PULSES]\nMaxSum=1\nMinSum=2\n";
    const SettingsCheck good = CheckSettingsFile((dir / "good.ini").string());
    EXPECT_EQ(good.File, SettingsCheck::FileState::Read);
    EXPECT_EQ(good.Warnings.size(), 1u) << Joined(good);
    fs::remove_all(dir);
}

// A list longer than the 4095 bytes the console once kept is read whole on
// both sides: cut inside "192.168.15.2/32" it would have become
// "192.168.15.2/3" and admitted 200.1.1.1.
TEST(SettingsCheck, LongSenderListIsReadWholeOnBothSides) {
    std::string list;
    // Fills the list with distinct single addresses in 10.1.0.x and 10.1.1.x. An entry with its
    // separator takes at most 12 bytes. The loop stops at 4080 bytes, just under the 4081 set
    // next, so the resize pads with a blank and does not cut an entry.
    for (int i = 0; list.size() < 4095 - 17; ++i)
        list += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ", ";
    list.resize(4095 - 14, ' ');
    list += "192.168.15.2/32, 10.1.2.0/24";
    const std::string file = "[LocalNET]\nAllowedSenders=" + list + "\n";
    const SettingsCheck c = CheckSettingsText(file);
    EXPECT_EQ(Joined(c), "");
    EXPECT_EQ(ValueOf(c, "AllowedSenders").Value, list);
    EXPECT_EQ(ParseMotionSettings(file).AllowedSenders, list);
    // Goes on to the parsed list, since equal text alone would not show which senders get in.
    // Addresses are passed with the first octet in the highest byte: 0xC0 A8 0F 02 is
    // 192.168.15.2.
    const SenderAllowList allowed = ParseSenderAllowList(ParseMotionSettings(file).AllowedSenders);
    EXPECT_TRUE(allowed.Allows(0xC0A80F02));  // 192.168.15.2
    EXPECT_FALSE(allowed.Allows(0xC0A80F03)); // 192.168.15.3
    // A /3 compares only the top three bits, which 192 and 200 share (110), so this address tells
    // a cut "/3" from a whole "/32".
    EXPECT_FALSE(allowed.Allows(0xC8010101)); // 200.1.1.1
    EXPECT_TRUE(allowed.Allows(0x0A010263));  // 10.1.2.99
    EXPECT_FALSE(allowed.Allows(0x0A020001)); // 10.2.0.1
}

// Sections are remembered by the few names the console reads, not looked up
// in a list of all seen so far: a file of 100,000 distinct sections took 26 s
// to check. The bound is generous; on a Release build it takes a few ms.
TEST(SettingsCheck, TimeFollowsTheFileLength) {
    std::string file;
    for (int i = 0; i < 100'000; ++i)
        file +=
            "[X" + std::to_string(i) + "]\nK=1\n[PULSES]\nMaxSum=" + std::to_string(i + 1) + "\n";
    // Adds one very long section name and one very long key, so that cost growing faster than the
    // length of a single line would show as well.
    file += "[" + std::string(1'000'000, ' ') + "RUNTIME]\n" + std::string(200'000, 'k') + "=1\n";
    // The clock starts after the text is built, so only the check is timed. A steady clock is not
    // moved by adjustments to the system time.
    const auto start = std::chrono::steady_clock::now();
    const SettingsCheck c = CheckSettingsText(file);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(ValueOf(c, "MaxSum").Value, "1");
    // The first thousand lines skipped are listed, the rest counted.
    ASSERT_EQ(c.Warnings.size(), 1001u);
    EXPECT_EQ(c.Warnings[0].Text, "unknown section [X0]: nothing in it is read");
    EXPECT_EQ(c.Warnings[1].Text, "unknown section [X1]: nothing in it is read");
    EXPECT_EQ(c.Warnings[2].Text, "a second [PULSES] section: only the one at line 3 is read");
    // The total skipped is 100000 unknown sections, 99999 repeats of [PULSES] and one for the
    // RUNTIME block at the end: 200000. Less the 1000 listed, 199000 remain.
    EXPECT_EQ(c.Warnings[1000].Text,
              "from here on, 199000 more lines that the console skips are not listed");
}

// Files of the kinds a new user writes, with every slip the reader forgives,
// from a seeded generator: the check reports what the console runs with.
TEST(SettingsCheck, ReportsWhatTheConsoleRunsWithForGeneratedFiles) {
    // The fixed seed repeats the same files from run to run. The standard fixes the output of
    // mt19937 but not that of the distributions, so another standard library may produce different
    // files for the same round number.
    std::mt19937 rng(20261216);
    // Picks one element with equal chance. The distribution includes both ends, hence the - 1; an
    // empty array would wrap that bound round, so options must not be empty. An element listed
    // twice is twice as likely.
    const auto pick = [&](const auto& options) {
        return options[std::uniform_int_distribution<std::size_t>(0, std::size(options) - 1)(rng)];
    };
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    // Spoils a name in ways that should not change its meaning: letters change case and stray
    // blanks go in before some characters. The casts to unsigned char are needed because toupper
    // and tolower are undefined for negative char values.
    const auto anyCase = [&](std::string_view name) {
        std::string out;
        for (const char c : name) {
            if (chance(5)) out += pick(std::array<const char*, 3>{" ", "\t", "\v"});
            out += chance(20)   ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                   : chance(20) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                                : c;
        }
        return out;
    };
    const std::array<const char*, 12> sections = {"RemoteNET",  "LocalNET", "PULSES",   "RUNTIME",
                                                  "MBOXEFFECT", "SAFETY",   "RECORDER", "SEAT",
                                                  "METRICS",    "PULSE",    "GAME1",    ""};
    // Keys are drawn without regard to the section above them, so many land in the wrong one.
    // MaxSun, #MaxSum and K are not keys the console reads.
    const std::array<const char*, 17> keys = {
        "RemoteIP", "RemotePort", "LocalPort",     "AllowedSenders", "MaxSum",        "MinSum",
        "FULLTIME", "EFFECT1BIT", "EFFECT2BIT",    "LinkTimeoutMs",  "MaxStepPulses", "MaxSun",
        "#MaxSum",  "K",          "KeepMegabytes", "Name",           "TextfileDir"};
    // Chosen round the edges of number parsing: 2147483648 is one above the largest signed 32-bit
    // value, 4294967297 is 2^32 + 1 and wraps to 1, and 600001 is one millisecond over ten
    // minutes. Signs, quotes, blanks, hex and trailing letters are there because reader and
    // checker must treat them alike.
    const std::array<const char*, 20> numbers = {
        "0",          "1",          "-5",    "+8",          "12abc",  "abc",   "",
        "4294967297", "2147483648", " 7",    "'15'",        "\"\"",   "0x10",  "7408",
        "8410",       "99",         "20000", "-2000000000", "600001", "\"12\""};
    // Mixes good addresses and networks with near misses, such as octets or prefixes with a
    // leading zero, a prefix of 33, too few or too many parts, and stray blanks.
    const std::array<const char*, 22> entries = {"127.0.0.1",
                                                 "192.168.1.0/24",
                                                 "192.168.1.128/25",
                                                 "10.0.0.0/12",
                                                 "010.0.0.1",
                                                 "192.168.1.0/08",
                                                 "0.0.0.0/0",
                                                 "10.1.2.3/0",
                                                 "256.1.1.1",
                                                 "1.2.3",
                                                 "1.2.3.4/33",
                                                 "1.2.3.4/",
                                                 "host",
                                                 "",
                                                 " ",
                                                 "1.2.3.4 /8",
                                                 "\t10.0.0.1",
                                                 "'1.2.3.4'",
                                                 "1.2.3.4.5",
                                                 "01.2.3.4",
                                                 "192.168.15.2/32",
                                                 "255.255.255.255"};
    // Covers the three line-ending styles, a lone \r among them, and blank lines, so that one file
    // can mix them and line numbers run ahead of the lines written.
    const std::array<const char*, 5> ends = {"\n", "\r\n", "\r", "\n\r\n", "\n \n"};

    for (int round = 0; round < 3000; ++round) {
        // One file in twenty starts with a UTF-8 byte order mark, which must not become part of
        // the first line's name.
        std::string file = chance(5) ? "\xEF\xBB\xBF" : "";
        const int lines = std::uniform_int_distribution<int>(0, 24)(rng);
        for (int n = 0; n < lines; ++n) {
            // Of the lines, a fifth are section headers, a twentieth are comments, blanks or a '#'
            // line, and the rest are keys. A count of 0 lines gives an empty file.
            const int what = std::uniform_int_distribution<int>(0, 99)(rng);
            if (what < 20) {
                // "]" stands twice in the list, so half of the headers close properly, a quarter
                // lack the bracket and a quarter have text after it.
                file += "[" + anyCase(pick(sections)) +
                        pick(std::array<const char*, 4>{"]", "]", "", "] x"}) + "";
            } else if (what < 25) {
                file += pick(std::array<const char*, 4>{"; MaxSum=1", "", "  ", "#FULLTIME=9"});
            } else {
                const std::string key = pick(keys);
                std::string value;
                if (key == "AllowedSenders") {
                    const int count =
                        chance(3) ? 320 : std::uniform_int_distribution<int>(0, 5)(rng);
                    for (int e = 0; e < count; ++e)
                        value += std::string(e ? pick(std::array<const char*, 3>{",", ", ", " ,"})
                                               : "") +
                                 (count > 100 ? "10.0." + std::to_string(e / 200) + "." +
                                                    std::to_string(e % 200)
                                              : pick(entries));
                } else if (key == "RemoteIP") {
                    // Lengths from 0 to 80 fall on both sides of the 63 bytes that are kept of an
                    // address.
                    value = std::string(std::uniform_int_distribution<int>(0, 80)(rng), '9');
                } else {
                    value = pick(numbers);
                }
                if (chance(5)) value = "\"" + value + "\"";
                // One key line in ten has no equals sign and should not be read at all. The ";
                // note" tail is not a comment after a value; it stays part of the value.
                file += anyCase(key) +
                        (chance(10) ? "" : pick(std::array<const char*, 3>{"=", " = ", "\t="})) +
                        value + (chance(5) ? " ; note" : "");
            }
            file += pick(ends);
        }
        // An empty string means agreement; otherwise the text says what differs. The first bad
        // round ends the test and prints the whole file, which can then be copied into the table
        // of cases as a fixed example.
        ASSERT_EQ(test::SettingsDisagreement(file), "") << "round " << round << ":\n" << file;
    }
}

// A file of more than 64 MiB is no settings file: the check refuses it
// whole, as the console does, rather than reading its start. The file is
// sparse, so the test writes only its first line.
TEST(SettingsCheck, OversizedFileIsRefusedWhole) {
    namespace fs = std::filesystem;
    const fs::path path =
        fs::temp_directory_path() / ("kestrel_big_" + std::to_string(::getpid()) + ".ini");
    // Closed at the end of the statement, before resize_file changes the length; a later flush
    // would otherwise be possible.
    std::ofstream(path) << "[PULSES]\nMaxSum=123\n";
    // Growing a file this way fills the new part with zero bytes. One byte over the limit is
    // enough to be refused.
    fs::resize_file(path, MaxIniFileBytes + 1);
    const SettingsCheck big = CheckSettingsFile(path.string());
    EXPECT_EQ(big.File, SettingsCheck::FileState::TooLarge);
    ASSERT_EQ(big.Warnings.size(), 1u);
    EXPECT_EQ(big.Warnings[0].Text,
              "the file is larger than 64 MiB: none of it is read and every value is its default");
    // MaxSum=123 stands at the very start, so settings that differ from the defaults would mean
    // that part of the file had been used.
    EXPECT_EQ(big.Settings, MotionSettings{});
    EXPECT_EQ(ReadMotionSettings(path.string()), MotionSettings{}) << "the console agrees";

    // Exactly the limit is still accepted, so the bound is inclusive. The zero bytes after the
    // second line do not disturb the MaxSum already read.
    fs::resize_file(path, MaxIniFileBytes);
    const SettingsCheck limit = CheckSettingsFile(path.string());
    EXPECT_EQ(limit.File, SettingsCheck::FileState::Read);
    EXPECT_EQ(limit.Settings.StrokeTop, 123);
    fs::remove(path);
}

TEST(IniScanLines, NumbersLinesAsAnEditorDoes) {
    const auto lines =
        IniScanLines("\xEF\xBB\xBFtop\r\n[ A b ]x\r\n\r\n; c\n k = v \rnokey\n[S]\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].Kind, IniLine::Kind::BeforeSection);
    EXPECT_EQ(lines[0].Number, 1u);
    EXPECT_EQ(lines[1].Kind, IniLine::Kind::Section);
    // The scanner keeps the name as written between the brackets and ignores the "x" after them.
    // Removing blanks is left to IniSectionName and ignoring case to IniSameSection, so code that
    // compares Section directly would miss matches.
    EXPECT_EQ(lines[1].Section, " A b ");
    EXPECT_EQ(IniSectionName(lines[1].Section), "Ab");
    EXPECT_TRUE(IniSameSection(lines[1].Section, "ab"));
    EXPECT_EQ(lines[1].Number, 2u);
    EXPECT_EQ(lines[2].Kind, IniLine::Kind::Key);
    EXPECT_EQ(lines[2].Number, 5u);
    EXPECT_EQ(lines[2].Key, "k");
    EXPECT_EQ(lines[2].Value, "v");
    // A key carries the raw name of the section it stands in, in the same spelling as the header
    // entry.
    EXPECT_EQ(lines[2].Section, " A b ");
    EXPECT_EQ(lines[3].Kind, IniLine::Kind::NoEquals);
    EXPECT_EQ(lines[3].Number, 6u);
    EXPECT_EQ(lines[4].Number, 7u);
}

} // namespace
} // namespace kestrel

namespace kestrel {
namespace {

// What the motion timeout means for a game is said, not warned about.
TEST(SettingsCheck, SaysWhatTheMotionTimeoutAsksOfAGame) {
    // With LinkTimeoutMs absent there is no timeout to explain, so no note appears even though
    // [SAFETY] is present.
    const SettingsCheck off = CheckSettingsText("[SAFETY]\nMaxStepPulses=100\n");
    EXPECT_TRUE(off.Notes.empty());
    const SettingsCheck on = CheckSettingsText("[SAFETY]\nLinkTimeoutMs=400\n");
    // A note must not count as a warning, or a file with a sensible timeout would no longer pass
    // as free of warnings.
    EXPECT_TRUE(on.Warnings.empty());
    ASSERT_EQ(on.Notes.size(), 1u);
    EXPECT_EQ(on.Notes[0].Line, 2u);
    // Compared in full, unlike the table's prefixes, because the figures are derived: 400 ms
    // divided by the 50 ms output period gives the 8 periods named.
    EXPECT_EQ(on.Notes[0].Text,
              "LinkTimeoutMs=400: a game must send a motion message at least every 400 ms (8 "
              "output periods of 50 ms); a slower game has the platform parked at the middle "
              "after each of its messages and restored by the next");
}

} // namespace
} // namespace kestrel
