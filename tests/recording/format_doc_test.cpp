// docs/recording-format.md against the code: every record kind, command,
// event and datagram fate this reader knows stands in docs/recording-format.md's tables
// with its number and name, and the tables name nothing the reader does not
// know. A kind added without its line in docs/recording-format.md fails here: the
// name functions switch over every enumerator, so the compiler asks for its
// name and this test then for its line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "recording/recording.h"

namespace kestrel::rec {
namespace {

using Table = std::map<long, std::string>; // number -> name

std::string Trim(std::string s) {
    const auto keep = [](char c) { return c != ' ' && c != '`'; };
    while (!s.empty() && !keep(s.back()))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && !keep(s[i]))
        ++i;
    return s.substr(i);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|'))
        cells.push_back(Trim(cell));
    return cells;
}

// The markdown tables whose first column is headed `first` and second
// `Name` (or, for the events, whose second column is the name), merged.
Table DocTable(const std::string& first) {
    std::ifstream file(std::string(KESTREL_SOURCE_DIR) + "/docs/recording-format.md");
    EXPECT_TRUE(file) << "docs/recording-format.md is missing";
    Table table;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] != '|') {
            inside = false;
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        if (cells.size() < 2) continue;
        if (!inside) {
            inside = cells[0] == first && cells[1] == "Name";
            continue;
        }
        if (cells[0].find_first_not_of("-") == std::string::npos) continue; // the rule line
        std::size_t used = 0;
        const long number = std::stol(cells[0], &used);
        EXPECT_EQ(used, cells[0].size()) << first << " " << cells[0] << " is no number";
        EXPECT_TRUE(table.emplace(number, cells[1]).second) << first << " " << number << " twice";
    }
    return table;
}

// What the code names, over every number its type can hold.
template <class Name> Table CodeTable(long count, Name name) {
    Table table;
    for (long n = 0; n < count; ++n)
        if (std::string s = name(n); !s.empty()) table.emplace(n, std::move(s));
    return table;
}

TEST(FormatDocument, TablesHoldEveryNumberAndNameTheCodeKnows) {
    const struct {
        const char* Column;
        Table Code;
    } cases[] = {
        {"Kind",
         CodeTable(256, [](long n) { return std::string(KindName(static_cast<RecordKind>(n))); })},
        {"Command", CodeTable(256,
                              [](long n) {
                                  const auto c = static_cast<Command>(n);
                                  const std::string s(CommandName(c));
                                  return s == "unknown command" ? std::string() : s;
                              })},
        {"Event", CodeTable(65536,
                            [](long n) {
                                std::string s = EventName(static_cast<std::uint16_t>(n));
                                return s == "event " + std::to_string(n) ? std::string() : s;
                            })},
        {"Fate",
         CodeTable(256,
                   [](long n) { return std::string(FateName(static_cast<DatagramFate>(n))); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Column);
        const Table doc = DocTable(c.Column);
        ASSERT_FALSE(c.Code.empty());
        for (const auto& [number, name] : c.Code) {
            const auto found = doc.find(number);
            if (found == doc.end())
                ADD_FAILURE() << number << " (" << name << ") is not in docs/recording-format.md";
            else
                EXPECT_EQ(found->second, name)
                    << "named otherwise in docs/recording-format.md: " << number;
        }
        for (const auto& [number, name] : doc)
            EXPECT_TRUE(c.Code.contains(number))
                << number << " (" << name << ") is documented but the code does not know it";
    }
}

} // namespace
} // namespace kestrel::rec
