#include "core/settings_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/ini_reader.h"
#include "kinematics/int32_math.h"

namespace kestrel {
namespace {

struct KnownKey {
    std::string_view section;
    std::string_view key;
    bool text = false;
    std::int32_t number = 0;  // default of a number
    std::string_view words;   // default of a text
    std::size_t capacity = 0; // a text is cut to capacity - 1 bytes
    std::string_view shownWhenEmpty;
};

// Every key the console reads, in the order a settings file lists them.
// RemoteIP's default and capacity are those of ParseMotionSettings.
constexpr KnownKey Known[] = {
    {"RemoteNET", "RemoteIP", true, 0, "127.0.0.1", 64, ""},
    {"RemoteNET", "RemotePort", false, 5850, "", 0, ""},
    {"LocalNET", "LocalPort", false, 1030, "", 0, ""},
    {"LocalNET", "AllowedSenders", true, 0, "", 64 * 1024, "(anyone)"},
    {"PULSES", "MaxSum", false, 20000, "", 0, ""},
    {"PULSES", "MinSum", false, 0, "", 0, ""},
    {"RUNTIME", "FULLTIME", false, 5000, "", 0, ""},
    {"MBOXEFFECT", "EFFECT1BIT", false, 1, "", 0, ""},
    {"MBOXEFFECT", "EFFECT2BIT", false, 2, "", 0, ""},
    {"SAFETY", "LinkTimeoutMs", false, DefaultLinkTimeoutMs, "", 0, ""},
    {"SAFETY", "MaxStepPulses", false, DefaultMaxStepPulses, "", 0, ""},
};

std::string Str(std::string_view s) {
    return std::string(s);
}

// Appends in place: GCC 12 at -O3 misreads a chain of operator+ that starts
// with a one-character literal as an overlapping copy (-Wrestrict).
template <class... Parts> std::string Cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

bool KnownSection(std::string_view name, std::string_view* canonical = nullptr) {
    for (const KnownKey& k : Known)
        if (IniSameName(k.section, name)) {
            if (canonical != nullptr) *canonical = k.section;
            return true;
        }
    return false;
}

const KnownKey* FindKey(std::string_view section, std::string_view key) {
    for (const KnownKey& k : Known)
        if (IniSameName(k.section, section) && IniSameName(k.key, key)) return &k;
    return nullptr;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edit distance without regard to case, enough to spot a slip of the finger;
// names whose lengths differ by more than that are not compared at all.
std::size_t Distance(std::string_view a, std::string_view b) {
    if (a.size() > b.size() + 2 || b.size() > a.size() + 2) return 3;
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string UnknownKeyHint(std::string_view section, std::string_view key) {
    if (!key.empty() && key.front() == '#') return "; '#' does not start a comment, ';' does";
    for (const KnownKey& k : Known)
        if (IniSameName(k.key, key))
            return "; " + Str(k.key) + " belongs in [" + Str(k.section) + "]";
    for (const KnownKey& k : Known)
        if (IniSameName(k.section, section) && Distance(k.key, key) <= 2)
            return "; did you mean " + Str(k.key) + "?";
    return "";
}

std::string UnknownSectionHint(std::string_view name) {
    for (const KnownKey& k : Known)
        if (Distance(k.section, name) <= 2) return "; did you mean [" + Str(k.section) + "]?";
    return "";
}

// True when the text is a whole decimal integer within 32 bits, the only
// form for which "reads as" and "written as" agree.
bool IsPlainInt32(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.empty() || s.size() > 10) return false;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return v <= std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
}

bool IsOctets(std::string_view s, int parts, int maxValue, int maxDigits) {
    for (int i = 0; i < parts; ++i) {
        const std::size_t dot = i + 1 < parts ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return false;
        const std::string_view part = s.substr(0, dot);
        if (part.empty() || part.size() > static_cast<std::size_t>(maxDigits)) return false;
        int v = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v > maxValue) return false;
        s.remove_prefix(std::min(dot + 1, s.size()));
    }
    return true;
}

bool IsSender(std::string_view entry) {
    const std::size_t slash = entry.find('/');
    if (!IsOctets(entry.substr(0, slash), 4, 255, 3)) return false;
    return slash == std::string_view::npos || IsOctets(entry.substr(slash + 1), 1, 32, 2);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

class Checker {
  public:
    explicit Checker(std::string_view file) : file_(file) {}

    SettingsCheck Run() {
        SettingsCheck out;
        out.settings = ParseMotionSettings(file_);
        lines_ = IniScanLines(file_);
        ScanLayout();
        for (const KnownKey& k : Known)
            out.values.push_back(Value(k));
        CheckMeaning(out.settings);
        // Top to bottom, as the installer reads the file.
        std::stable_sort(
            warnings_.begin(), warnings_.end(),
            [](const ConfigFinding& a, const ConfigFinding& b) { return a.line < b.line; });
        out.warnings = std::move(warnings_);
        return out;
    }

  private:
    void Warn(std::size_t line, std::string text) { warnings_.push_back({line, std::move(text)}); }

    // Sections and keys the reader passes over without a word.
    void ScanLayout() {
        struct Seen {
            std::string section;
            std::size_t line;
        };
        std::vector<Seen> sections;
        std::vector<std::pair<const KnownKey*, std::size_t>> keys;
        bool readable = false;
        for (const IniLine& l : lines_) {
            switch (l.kind) {
            case IniLine::Kind::Section: {
                readable = false;
                const auto again =
                    std::find_if(sections.begin(), sections.end(),
                                 [&](const Seen& s) { return IniSameName(s.section, l.section); });
                if (!KnownSection(l.section)) {
                    Warn(l.number, "unknown section [" + l.section + "]: nothing in it is read" +
                                       UnknownSectionHint(l.section));
                } else if (again != sections.end()) {
                    Warn(l.number, "a second [" + l.section + "] section: only the one at line " +
                                       std::to_string(again->line) + " is read");
                } else {
                    readable = true;
                }
                if (again == sections.end()) sections.push_back({l.section, l.number});
                break;
            }
            case IniLine::Kind::BeforeSection:
                Warn(l.number, Cat("'", l.value, "' stands before the first section: not read"));
                break;
            case IniLine::Kind::NoEquals:
                if (readable) Warn(l.number, Cat("'", l.value, "' has no '=': not read"));
                break;
            case IniLine::Kind::Key: {
                if (!readable) break;
                const KnownKey* k = FindKey(l.section, l.key);
                if (k == nullptr) {
                    Warn(l.number, "unknown key " + Str(l.key) + " in [" + l.section +
                                       "]: not read" + UnknownKeyHint(l.section, l.key));
                    break;
                }
                const auto first = std::find_if(keys.begin(), keys.end(),
                                                [&](const auto& s) { return s.first == k; });
                if (first != keys.end())
                    Warn(l.number, Str(k->key) + " given again: the value at line " +
                                       std::to_string(first->second) + " is used");
                else
                    keys.emplace_back(k, l.number);
                break;
            }
            }
        }
        keyLines_ = std::move(keys);
    }

    std::size_t LineOf(const KnownKey& k) const {
        for (const auto& [key, line] : keyLines_)
            if (key == &k) return line;
        return 0;
    }

    SettingValue Value(const KnownKey& k) {
        SettingValue v{k.section, k.key, "", false, 0};
        const std::optional<std::string_view> written = IniLookup(file_, k.section, k.key);
        const std::size_t line = written ? LineOf(k) : 0;
        if (k.text) {
            v.value = IniReadText(file_, k.section, k.key, k.words, k.capacity);
            v.fromFile = written.has_value();
            if (k.key == "AllowedSenders") CheckSenders(v.value, line);
            if (v.value.empty() && !k.shownWhenEmpty.empty()) v.value = k.shownWhenEmpty;
        } else {
            const std::int32_t n = IniReadInt(file_, k.section, k.key, k.number);
            v.value = std::to_string(n);
            v.fromFile = written && !written->empty();
            if (written && written->empty())
                Warn(line, Str(k.key) + " is empty: the default " + v.value + " is used");
            else if (written && !IsPlainInt32(*written))
                Warn(line, Str(k.key) + "=" + Str(*written) +
                               " is not a whole 32-bit number: it reads as " + v.value);
            numbers_.emplace_back(&k, n);
        }
        if (v.fromFile) v.line = line;
        return v;
    }

    std::int32_t Number(std::string_view key) const {
        for (const auto& [k, n] : numbers_)
            if (k->key == key) return n;
        return 0;
    }

    std::size_t Line(std::string_view key) const {
        for (const KnownKey& k : Known)
            if (k.key == key) return LineOf(k);
        return 0;
    }

    // A finding about two keys points at the later of them in the file.
    std::size_t Line(std::string_view a, std::string_view b) const {
        return std::max(Line(a), Line(b));
    }

    void CheckSenders(std::string_view list, std::size_t line) {
        if (TrimBlanks(list).empty()) return;
        while (true) {
            const std::size_t comma = list.find(',');
            const std::string_view entry = TrimBlanks(list.substr(0, comma));
            if (entry.empty())
                Warn(line, "AllowedSenders has an empty entry");
            else if (!IsSender(entry))
                Warn(line,
                     Cat("AllowedSenders entry '", entry,
                         "' is not an IPv4 address or an a.b.c.d/n network: it admits no one"));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }

    void CheckMeaning(const MotionSettings& s) {
        const std::string max = std::to_string(s.StrokeTop), min = std::to_string(s.StrokeBottom);
        if (s.StrokeTop == s.StrokeBottom)
            Warn(Line("MaxSum", "MinSum"),
                 "MaxSum equals MinSum (" + max + "): the platform cannot move");
        else if (s.StrokeTop < s.StrokeBottom)
            Warn(Line("MaxSum", "MinSum"),
                 "MaxSum " + max + " is below MinSum " + min +
                     ": rise goes down, fall goes up, every motion is inverted");
        const std::int64_t stroke = std::int64_t{s.StrokeTop} - s.StrokeBottom;
        if (stroke != WrapToInt32(stroke)) {
            // The middle as the prepare ramp works it out, wrapped difference and all.
            const std::int32_t middle = TruncToInt32(
                static_cast<double>(WrapSub(s.StrokeTop, s.StrokeBottom)) * 0.5 + s.StrokeBottom);
            Warn(Line("MaxSum", "MinSum"),
                 "the stroke MaxSum - MinSum (" + std::to_string(stroke) +
                     " pulses) does not fit in 32 bits: prepare would drive every "
                     "actuator to " +
                     std::to_string(middle) + " instead of the middle");
        }

        const std::string full = "FULLTIME " + std::to_string(s.FullTimeMs);
        if (s.FullTimeMs < 100)
            Warn(Line("FULLTIME"), full + " ms: every ramp is a single jump");
        else if (s.FullTimeMs < 200)
            Warn(Line("FULLTIME"), full + " ms: the prepare ramp is a single jump");
        else if (s.FullTimeMs > MaxSensibleFullTimeMs)
            Warn(Line("FULLTIME"), full + " ms is above ten minutes");

        const std::string port = "LocalPort " + std::to_string(s.LocalPort);
        if (s.LocalPort == 0)
            Warn(Line("LocalPort"), port + ": the system picks a random port and no game finds it");
        else if (s.LocalPort == 8410)
            Warn(Line("LocalPort"), port + " is the controller link's port: the link fails and no "
                                           "frame reaches the platform");
        else if (s.LocalPort < 1 || s.LocalPort > 65535)
            Warn(Line("LocalPort"), port + " is not a UDP port (1..65535)");

        const auto effect = [&](std::string_view key, std::int32_t n, std::string_view role) {
            if (n < 1 || n > 12)
                Warn(Line(key), Str(key) + " " + std::to_string(n) +
                                    " is not an effect output (1..12): no output " + Str(role));
        };
        effect("EFFECT1BIT", s.Effect1Number, "shows the incoming motion data");
        effect("EFFECT2BIT", s.Effect2Number, "follows the run and stop messages");
        if (s.Effect1Number == s.Effect2Number && s.Effect1Number >= 1 && s.Effect1Number <= 12)
            Warn(Line("EFFECT1BIT", "EFFECT2BIT"), "EFFECT1BIT and EFFECT2BIT both name output " +
                                                       std::to_string(s.Effect1Number) +
                                                       ": motion data and run/stop fight over it");

        for (const std::string_view key : {"LinkTimeoutMs", "MaxStepPulses"})
            if (Number(key) < 0)
                Warn(Line(key), Str(key) + " " + std::to_string(Number(key)) +
                                    " is below 0 (0 means no limit)");
    }

    std::string_view file_;
    std::vector<IniLine> lines_;
    std::vector<std::pair<const KnownKey*, std::size_t>> keyLines_;
    std::vector<std::pair<const KnownKey*, std::int32_t>> numbers_;
    std::vector<ConfigFinding> warnings_;
};

} // namespace

SettingsCheck CheckSettingsText(std::string_view file) {
    return Checker(file).Run();
}

SettingsCheck CheckSettingsFile(const std::string& path) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const int statError = errno;
    const std::optional<std::string> bytes = ReadFileBytes(path);
    SettingsCheck out = CheckSettingsText(bytes.value_or(std::string()));
    if (bytes) return out;
    if (!exists && statError == ENOENT) {
        out.file = SettingsCheck::FileState::Missing;
        out.warnings.insert(out.warnings.begin(),
                            {0, "the file is missing: every value is its default"});
        return out;
    }
    out.file = SettingsCheck::FileState::Unreadable;
    out.fileProblem = !exists                ? std::strerror(statError)
                      : !S_ISREG(st.st_mode) ? "not a regular file"
                                             : "cannot be opened for reading";
    out.warnings.insert(out.warnings.begin(), {0, "the file cannot be read (" + out.fileProblem +
                                                      "): every value is its default"});
    return out;
}

} // namespace kestrel
