/*
 * Finds settings in INI text held in memory, and loads such text from disk under a size limit. A
 * lookup walks the bytes from the start on every call and returns a view into the caller's buffer,
 * which must outlive it; the text reader returns a copy instead. The line cursor walks the same
 * text but keeps line numbers and the current section, so it also yields lines that a lookup
 * passes over. Both walks share the trimming and section helpers, which keeps their idea of a name
 * the same.
 */
#include "core/ini_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Whether a "[...]" line opens the wanted section.
bool SectionIs(std::string_view line, std::string_view wanted) {
    // Callers have already seen '[' at the front, so dropping one character is in range. Without a
    // ']' find gives npos and the name runs to the end of the line.
    const std::string_view inside = line.substr(1);
    return IniSameSection(inside.substr(0, inside.find(']')), wanted);
}

// Yields the lines of the file, skipping runs of CR/LF.
class Lines {
  public:
    explicit Lines(std::string_view file) : rest_(file) {
        // Left in place, the mark would hide a '[' at the start of the file and the first section
        // would be missed.
        if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
    }
    bool Next(std::string_view& line) {
        while (!rest_.empty() && (rest_.front() == '\r' || rest_.front() == '\n'))
            rest_.remove_prefix(1);
        if (rest_.empty()) return false;
        const std::size_t end = rest_.find_first_of("\r\n");
        line = rest_.substr(0, end);
        // The terminator stays in rest_ for the next call to skip. The npos case needs its own
        // length, since remove_prefix must not exceed the size.
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
        return true;
    }

  private:
    std::string_view rest_;
};

} // namespace

std::optional<std::string_view> IniLookup(std::string_view file, std::string_view section,
                                          std::string_view key) {
    Lines lines(file);
    std::string_view raw;
    bool inSection = false, seen = false;
    while (lines.Next(raw)) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // A key that stands only in a second section of the same name is therefore not found.
            if (inSection) return std::nullopt; // only the first section of a name
            inSection = !seen && SectionIs(line, section);
            seen = seen || inSection;
            continue;
        }
        if (!inSection) continue;
        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue; // a key without value reads as missing
        if (!SameName(Trim(line.substr(0, eq)), key)) continue;
        // An empty value still counts as found: IniReadText then returns empty text, while
        // IniReadInt takes its fallback.
        return IniUnquote(Trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

bool IniHasSection(std::string_view file, std::string_view section) {
    Lines lines(file);
    std::string_view raw;
    while (lines.Next(raw)) {
        const std::string_view line = Trim(raw);
        if (!line.empty() && line.front() == '[' && SectionIs(line, section)) return true;
    }
    return false;
}

// The length check keeps a lone quote from serving as both ends of a pair. Only one layer goes:
// ""x"" becomes "x".
std::string_view IniUnquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string IniReadText(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view fallback, std::size_t capacity) {
    const std::string_view text = IniLookup(file, section, key).value_or(fallback);
    // Capacity 0 is handled apart because 0 - 1 would wrap to a huge length. Capacity 4 keeps
    // "abc" of "abcdef".
    const std::size_t keep = capacity == 0 ? 0 : capacity - 1;
    return std::string(text.substr(0, keep));
}

// Only empty text gives nothing; text without leading digits gives 0. So " 12px" is 12, while "px"
// and "-" are 0.
std::optional<std::int32_t> ParseLeadingInt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic makes overflow wrap instead of being undefined: 4294967295 comes out as
    // -1.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int32_t IniReadInt(std::string_view file, std::string_view section, std::string_view key,
                        std::int32_t fallback) {
    const auto value = IniLookup(file, section, key);
    if (!value) return fallback;
    return ParseLeadingInt(*value).value_or(fallback);
}

bool IniSameName(std::string_view a, std::string_view b) {
    return SameName(a, b);
}

std::string IniSectionName(std::string_view written) {
    std::string name;
    for (const char c : written)
        if (!IsBlank(c)) name += c;
    return name;
}

// Blanks are skipped in the written form only, so the name must come without them: "My Game" in
// brackets matches "MyGame" but never the name "My Game". IniSectionName produces the form needed.
bool IniSameSection(std::string_view written, std::string_view name) {
    std::size_t w = 0;
    for (const char c : written) {
        if (IsBlank(c)) continue;
        if (w == name.size() || Lower(c) != Lower(name[w])) return false;
        ++w;
    }
    return w == name.size();
}

IniLineCursor::IniLineCursor(std::string_view file) : rest_(file) {
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
}

bool IniLineCursor::Next(IniLine& l) {
    while (!rest_.empty()) {
        const std::size_t end = std::min(rest_.find_first_of("\r\n"), rest_.size());
        const std::string_view line = Trim(rest_.substr(0, end));
        rest_.remove_prefix(end);
        // Saved before the terminator is consumed, because number_ then already belongs to the
        // following line.
        const std::size_t thisLine = number_;
        if (!rest_.empty()) {
            rest_.remove_prefix(rest_.substr(0, 2) == "\r\n" ? 2 : 1);
            ++number_;
        }
        if (line.empty() || line.front() == ';') continue;
        // Callers may reuse one IniLine, so the reset keeps a key from an earlier line out of this
        // one.
        l = IniLine{};
        l.Number = thisLine;
        l.Value = line;
        if (line.front() == '[') {
            const std::string_view inside = line.substr(1);
            section_ = inside.substr(0, inside.find(']'));
            inSection_ = true;
            l.Kind = IniLine::Kind::Section;
        } else if (!inSection_) {
            l.Kind = IniLine::Kind::BeforeSection;
        } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
            l.Kind = IniLine::Kind::NoEquals;
        } else {
            l.Kind = IniLine::Kind::Key;
            l.Key = Trim(line.substr(0, eq));
            l.Value = Trim(line.substr(eq + 1));
        }
        // Set after the header branch, so a section line carries its own name; before the first
        // section it is empty.
        l.Section = section_;
        return true;
    }
    return false;
}

std::vector<IniLine> IniScanLines(std::string_view file) {
    std::vector<IniLine> out;
    IniLineCursor cursor(file);
    IniLine l;
    while (cursor.Next(l))
        out.push_back(l);
    return out;
}

IniFile ReadIniFile(const std::string& path, std::size_t limit) {
    IniFile out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Copied at once because later library calls may change errno.
        const int error = errno;
        out.State = error == ENOENT ? IniFile::State::Missing : IniFile::State::Unreadable;
        out.Problem = std::strerror(error);
        return out;
    }
    // Checked before fopen, since opening a FIFO for reading can block until a writer appears.
    if (!S_ISREG(st.st_mode)) {
        out.State = IniFile::State::Unreadable;
        out.Problem = "not a regular file";
        return out;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        out.State = IniFile::State::TooLarge;
        return out;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        out.State = IniFile::State::Unreadable;
        out.Problem = "cannot be opened for reading";
        return out;
    }
    out.Bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    std::size_t n;
    // The file may have grown since it was measured: the limit holds for
    // what is read, not for what stat said.
    while (out.Bytes.size() <= limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.Bytes.append(chunk, n);
    std::fclose(f);
    // Reading stops once the limit is passed, so at most one chunk beyond it was held. Assigning a
    // new string drops the partial content.
    if (out.Bytes.size() > limit) {
        out.State = IniFile::State::TooLarge;
        out.Bytes = std::string();
    }
    return out;
}

std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t limit) {
    IniFile file = ReadIniFile(path, limit);
    if (file.State != IniFile::State::Read) return std::nullopt;
    // A member is not moved implicitly on return; without the move the whole file would be copied.
    return std::move(file.Bytes);
}

} // namespace kestrel
