#pragma once
// Read-only initialisation-file reader, as pure functions over the file's
// bytes, following the rules of the platform's profile reader:
// - any run of CR and LF ends a line; a UTF-8 byte-order mark at the very
//   start is skipped;
// - a line whose first non-blank character is ';' is a comment ('#' is not);
//   there are no end-of-line comments;
// - "[name]" opens a section: blanks inside the brackets are dropped, the
//   name ends at the first ']' and a missing ']' still opens it; lines before
//   the first section are ignored;
// - a key line splits at its first '='; blanks (space, tab, vertical tab)
//   around key and value are dropped; a line without '=' reads as missing;
// - names match regardless of ASCII case; only the first section of a name
//   is searched and the first occurrence of a key in it wins;
// - a value that starts and ends with the same quote (' or ") and is at
//   least two characters long loses that one outer pair.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The value of section/key, or nothing when the section or key is missing.
std::optional<std::string_view> IniLookup(std::string_view file, std::string_view section,
                                          std::string_view key);

// The value cut to capacity - 1 bytes; the default (also cut) when missing.
std::string IniReadText(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view fallback, std::size_t capacity);

// Leading bytes up to 0x20 skipped, one optional sign, then decimal digits
// up to the first other byte, wrapping modulo 2^32; 0 when no digit follows.
// The default when the section or key is missing or the value is empty.
std::int32_t IniReadInt(std::string_view file, std::string_view section, std::string_view key,
                        std::int32_t fallback);

// The integer that a text begins with, by the rule above; nothing when the
// text is empty.
std::optional<std::int32_t> ParseLeadingInt(std::string_view text);

// One line of a file that is neither blank nor a comment, as the reader
// sees it, numbered so that a checker can point at what the reader skips.
struct IniLine {
    enum class Kind : std::uint8_t {
        Section,       // "[name]": Section holds the name as matched, blanks dropped
        Key,           // "key=value" inside a section
        NoEquals,      // inside a section but without '=': reads as missing
        BeforeSection, // before the first section: never read
    };
    Kind kind = Kind::Key;
    std::size_t number = 0; // counted from 1; a CR LF pair ends one line
    std::string section;    // the section this line opens or stands in
    std::string_view key;   // Key: the name, trimmed
    std::string_view value; // Key: the value, trimmed, quotes kept; otherwise the line
};

std::vector<IniLine> IniScanLines(std::string_view file);

// Whether two section or key names are the same to the reader.
bool IniSameName(std::string_view a, std::string_view b);

// The whole file, or nothing when it cannot be read as a regular file.
// Files beyond the size limit are read only up to it.
std::optional<std::string> ReadFileBytes(const std::string& path,
                                         std::size_t limit = 64u * 1024u * 1024u);

} // namespace kestrel
