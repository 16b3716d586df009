/*
 * Pins down how INI text is split into lines, looked up and turned into numbers or bounded text,
 * and how the file itself is read. The lookup works on a string already in memory and answers with
 * an optional, so a missing key stays distinct from an empty value; the integer and text readers
 * put their defaults on top of that. Reading from disk is tested apart, with a size limit and a
 * state for each way it can fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ini_reader.h"

namespace kestrel {
namespace {

struct LookupCase {
    const char* Name;
    std::string File;
    const char* Section;
    const char* Key;
    const char* Expected; // nullptr: missing
};

// The search ends at the first section with the wanted name: a key that stands only in a second
// [S] is missing. Quotes come off as one matching pair, so ""a"" keeps its inner pair.
TEST(IniReader, LookupRules) {
    const LookupCase cases[] = {
        {"plain", "[S]\nK=v\n", "S", "K", "v"},
        {"crlf and blank lines", "\r\n\r\n[S]\r\n\r\nK=v\r\n", "S", "K", "v"},
        {"bare CR ends lines", "[S]\rA=1\rK=v", "S", "K", "v"},
        {"bom skipped", "\xEF\xBB\xBF[S]\nK=v", "S", "K", "v"},
        {"comment line", "[S]\n  ; K=x\nK=v", "S", "K", "v"},
        {"hash is ordinary", "[S]\n#K=x\nK=v", "S", "#K", "x"},
        {"no end-of-line comment", "[S]\nK=value ; x", "S", "K", "value ; x"},
        {"blanks in brackets dropped", "[ S 1 ]\nK=v", "S1", "K", "v"},
        {"text after ] ignored", "[S] trailing\nK=v", "S", "K", "v"},
        {"missing ] still opens", "[S\nK=v", "S", "K", "v"},
        {"before first section ignored", "K=x\n[S]\nK=v", "S", "K", "v"},
        {"outside any section", "K=x\n", "S", "K", nullptr},
        {"first =", "[S]\nK=a=b", "S", "K", "a=b"},
        {"blanks around key and value", "[S]\n \t K \v= \t v v \t\n", "S", "K", "v v"},
        {"no = reads as missing", "[S]\nK\n", "S", "K", nullptr},
        {"case-insensitive names", "[pulses]\nmaxsum=1", "PULSES", "MaxSum", "1"},
        {"first section only", "[S]\nA=1\n[S]\nK=v", "S", "K", nullptr},
        {"first key wins", "[S]\nK=1\nK=2", "S", "K", "1"},
        {"key in another section", "[T]\nK=v\n[S]\nA=1", "S", "K", nullptr},
        {"double quotes", "[S]\nK=\"a b\"", "S", "K", "a b"},
        {"single quotes", "[S]\nK='a'", "S", "K", "a"},
        {"one pair only", "[S]\nK=\"\"a\"\"", "S", "K", "\"a\""},
        {"empty quotes", "[S]\nK=\"\"", "S", "K", ""},
        {"mismatched quotes kept", "[S]\nK=\"a'", "S", "K", "\"a'"},
        {"lone quote kept", "[S]\nK=\"", "S", "K", "\""},
        {"empty value", "[S]\nK=", "S", "K", ""},
        {"missing section", "[T]\nK=v", "S", "K", nullptr},
        {"empty file", "", "S", "K", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = IniLookup(c.File, c.Section, c.Key);
        if (c.Expected == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.Name;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(got.has_value()) << c.Name;
            EXPECT_EQ(*got, c.Expected) << c.Name;
        }
    }
    // The length 9 is given explicitly, since construction from the bare literal would stop at the
    // zero byte. The value must be all 3 bytes after '=', zero included.
    const std::string withZero("[S]\nK=a\0b", 9);
    EXPECT_EQ(IniLookup(withZero, "S", "K")->size(), 3u);
}

// The default 77 stands in for a missing or empty value only; text without leading digits gives 0.
// Too large numbers wrap modulo 2^32: 4294967297 is 2^32 + 1 and reads as 1, 2147483648 becomes
// INT32_MIN.
TEST(IniReader, IntegerReading) {
    struct Case {
        const char* Value; // nullptr: key missing
        std::int32_t Expected;
    } cases[] = {
        {nullptr, 77},
        {"", 77},
        {"123", 123},
        {"-45", -45},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"0x10", 0},
        {"\x01\x02 42", 42},
        {"4294967297", 1},
        {"2147483648", INT32_MIN},
        {"-2147483649", INT32_MAX},
        {"99999999999999999999", 1661992959},
        {"'15'", 15},
        {" - 5", 0},
    };
    for (const auto& c : cases) {
        const std::string file = c.Value ? std::string("[S]\nK=") + c.Value : "[S]\n";
        EXPECT_EQ(IniReadInt(file, "S", "K", 77), c.Expected) << (c.Value ? c.Value : "(missing)");
    }
}

// The capacity counts one place beyond the text, so 64 leaves 63 characters and 256 leaves 255. A
// key that is present but empty gives "", not the default.
TEST(IniReader, TextReadingCutsToCapacity) {
    const std::string seventy(70, 'x');
    EXPECT_EQ(IniReadText("[S]\nK=" + seventy, "S", "K", "d", 64), std::string(63, 'x'));
    EXPECT_EQ(IniReadText("[S]\n", "S", "K", "dflt", 64), "dflt");
    EXPECT_EQ(IniReadText("[S]\nK=", "S", "K", "dflt", 64), "");
    EXPECT_EQ(IniReadText("[S]\nK=" + std::string(300, 'y'), "S", "K", "", 256).size(), 255u);
}

TEST(IniReader, HostileFilesAreHarmless) {
    std::string huge = "[S]\nK=" + std::string(1'000'000, '7') + "\n";
    EXPECT_EQ(IniLookup(huge, "S", "K")->size(), 1'000'000u);
    std::string binary;
    // 7919 is odd, so any 256 bytes in a row hold every byte value once, brackets, '=' and line
    // ends among them. The largest product, about 1.58 billion, still fits an int.
    for (int i = 0; i < 200'000; ++i)
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    EXPECT_FALSE(IniLookup(binary, "PULSES", "MaxSum").has_value());
    std::string many;
    for (int i = 0; i < 100'000; ++i)
        many += "[X" + std::to_string(i) + "]\nK=1\n";
    many += "[S]\nK=5\n";
    EXPECT_EQ(IniReadInt(many, "S", "K", 0), 5);
    // A long section name over many lines: each line refers to the name in
    // the file, no copy of it per line.
    const std::string longName = "[" + std::string(1'000'000, 'n') + "]\n";
    std::string keys = longName;
    for (int i = 0; i < 200'000; ++i)
        keys += "k=1\n";
    const std::vector<IniLine> lines = IniScanLines(keys);
    // The header counts as a line too, hence one more than the 200,000 keys. ASSERT guards the
    // back() calls below against an empty vector.
    ASSERT_EQ(lines.size(), 200'001u);
    EXPECT_EQ(lines.back().Section.size(), 1'000'000u);
    // The section is a view into keys, starting just after '[', so keys must outlive the lines and
    // stay unchanged.
    EXPECT_EQ(lines.back().Section.data(), keys.data() + 1);
}

TEST(IniReader, FilesAreReadWholeOrNotAtAll) {
    namespace fs = std::filesystem;
    // The process id keeps test runs side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("kestrel_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.ini");
    // Exactly 10 bytes, so the limits 10 and 9 below fall on either side of the edge. The
    // temporary stream closes at the end of this statement, which puts the bytes in the file
    // before it is read.
    std::ofstream(dir / "ten.ini", std::ios::binary) << "[S]\nK=5678";
    EXPECT_EQ(ReadIniFile((dir / "ten.ini").string(), 10).Bytes, "[S]\nK=5678");
    EXPECT_EQ(ReadIniFile((dir / "ten.ini").string(), 10).State, IniFile::State::Read);
    // One byte over the limit and nothing of it is read: its start alone
    // would leave what follows at the defaults without a word.
    const IniFile over = ReadIniFile((dir / "ten.ini").string(), 9);
    EXPECT_EQ(over.State, IniFile::State::TooLarge);
    EXPECT_EQ(over.Bytes, "");
    EXPECT_FALSE(ReadFileBytes((dir / "ten.ini").string(), 9).has_value());
    EXPECT_EQ(ReadIniFile((dir / "none.ini").string()).State, IniFile::State::Missing);
    // A directory with an .ini name exists but cannot be read as a file, so it must not be
    // reported as missing.
    const IniFile folder = ReadIniFile((dir / "folder.ini").string());
    EXPECT_EQ(folder.State, IniFile::State::Unreadable);
    EXPECT_EQ(folder.Problem, "not a regular file");
    fs::remove_all(dir);
}

} // namespace
} // namespace kestrel
