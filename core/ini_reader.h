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
// Every function here takes time in proportion to the file, whatever it
// holds: a settings file is the installer's, but it may be anything.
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

// Whether the file has a section of that name (an empty one included).
bool IniHasSection(std::string_view file, std::string_view section);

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

// A trimmed value as the reader hands it over: one outer pair of matching
// quotes removed.
std::string_view IniUnquote(std::string_view value);

// One line of a file that is neither blank nor a comment, as the reader
// sees it, numbered so that a checker can point at what the reader skips.
// Every view points into the file.
struct IniLine {
    enum class Kind : std::uint8_t {
        Section,       // "[name]"
        Key,           // "key=value" inside a section
        NoEquals,      // inside a section but without '=': reads as missing
        BeforeSection, // before the first section: never read
    };
    Kind Kind = Kind::Key;
    std::size_t Number = 0; // counted from 1; a CR LF pair ends one line
    // The section this line opens or stands in, as written between the
    // brackets (blanks kept: IniSectionName gives the name as matched).
    std::string_view Section;
    std::string_view Key;   // Key: the name, trimmed
    std::string_view Value; // Key: the value, trimmed, quotes kept; otherwise the line
};

// The lines of a file one at a time, without holding them all.
class IniLineCursor {
  public:
    explicit IniLineCursor(std::string_view file);
    // The next line that is neither blank nor a comment; false at the end.
    bool Next(IniLine& line);

  private:
    std::string_view rest_;
    std::string_view section_;
    bool inSection_ = false;
    std::size_t number_ = 1;
};

std::vector<IniLine> IniScanLines(std::string_view file);

// The name of a section as the reader matches it: the text between the
// brackets with its blanks dropped.
std::string IniSectionName(std::string_view written);
// Whether a section written so is the section of that name to the reader.
bool IniSameSection(std::string_view written, std::string_view name);

// Whether two section or key names are the same to the reader.
bool IniSameName(std::string_view a, std::string_view b);

// Settings and game lists are a few kilobytes; a file beyond this is not
// one of them, and reading only its start could leave the sections after the
// cut silently at their defaults. It is refused whole.
inline constexpr std::size_t MaxIniFileBytes = 64u * 1024u * 1024u;

struct IniFile {
    enum class State : std::uint8_t { Read, Missing, Unreadable, TooLarge };
    State State = State::Read;
    std::string Bytes;   // Read: the whole file; otherwise empty
    std::string Problem; // Unreadable: why, in a few words
};

// The whole file, or why it cannot be had: missing, not a regular file,
// not readable, or larger than limit bytes (then nothing of it is read).
IniFile ReadIniFile(const std::string& path, std::size_t limit = MaxIniFileBytes);

// The whole file, or nothing when ReadIniFile would not give it.
std::optional<std::string> ReadFileBytes(const std::string& path,
                                         std::size_t limit = MaxIniFileBytes);

} // namespace kestrel
