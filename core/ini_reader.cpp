#include "core/ini_reader.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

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

// Section name of a "[...]" line with the blanks inside dropped, compared
// without building a copy.
bool SectionIs(std::string_view line, std::string_view wanted) {
    std::size_t w = 0;
    for (std::size_t i = 1; i < line.size() && line[i] != ']'; ++i) {
        if (IsBlank(line[i])) continue;
        if (w == wanted.size() || Lower(line[i]) != Lower(wanted[w])) return false;
        ++w;
    }
    return w == wanted.size();
}

// Yields the lines of the file, skipping runs of CR/LF.
class Lines {
  public:
    explicit Lines(std::string_view file) : rest_(file) {
        if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
    }
    bool Next(std::string_view& line) {
        while (!rest_.empty() && (rest_.front() == '\r' || rest_.front() == '\n'))
            rest_.remove_prefix(1);
        if (rest_.empty()) return false;
        const std::size_t end = rest_.find_first_of("\r\n");
        line = rest_.substr(0, end);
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
            if (inSection) return std::nullopt; // only the first section of a name
            inSection = !seen && SectionIs(line, section);
            seen = seen || inSection;
            continue;
        }
        if (!inSection) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue; // a key without value reads as missing
        if (!SameName(Trim(line.substr(0, eq)), key)) continue;
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::string IniReadText(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view fallback, std::size_t capacity) {
    const std::string_view text = IniLookup(file, section, key).value_or(fallback);
    const std::size_t keep = capacity == 0 ? 0 : capacity - 1;
    return std::string(text.substr(0, keep));
}

std::optional<std::int32_t> ParseLeadingInt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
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

std::vector<IniLine> IniScanLines(std::string_view file) {
    std::vector<IniLine> out;
    if (file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
    std::string section;
    bool inSection = false;
    std::size_t number = 1;
    while (!file.empty()) {
        const std::size_t end = std::min(file.find_first_of("\r\n"), file.size());
        const std::string_view line = Trim(file.substr(0, end));
        file.remove_prefix(end);
        const std::size_t thisLine = number;
        if (!file.empty()) {
            file.remove_prefix(file.substr(0, 2) == "\r\n" ? 2 : 1);
            ++number;
        }
        if (line.empty() || line.front() == ';') continue;
        IniLine l;
        l.number = thisLine;
        l.value = line;
        if (line.front() == '[') {
            section.clear();
            for (std::size_t i = 1; i < line.size() && line[i] != ']'; ++i)
                if (!IsBlank(line[i])) section += line[i];
            inSection = true;
            l.kind = IniLine::Kind::Section;
        } else if (!inSection) {
            l.kind = IniLine::Kind::BeforeSection;
        } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
            l.kind = IniLine::Kind::NoEquals;
        } else {
            l.kind = IniLine::Kind::Key;
            l.key = Trim(line.substr(0, eq));
            l.value = Trim(line.substr(eq + 1));
        }
        l.section = section;
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    std::size_t n;
    while (bytes.size() < limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    std::fclose(f);
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

} // namespace kestrel
