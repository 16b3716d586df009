#include "core/settings_check.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/frame_period.h"
#include "core/ini_reader.h"
#include "core/settings_schema.h"
#include "kinematics/int32_math.h"
#include "kinematics/stroke.h"
#include "net/sender_allow_list.h"
#include "net/wire_addresses.h"

namespace kestrel {
namespace {

using S = MotionSettings;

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

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edit distance without regard to case, enough to spot a slip of the finger;
// names whose lengths differ by more than that are not compared at all, so
// a long name costs no more than reading it.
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
    for (const SettingField& f : SettingsSchema())
        if (IniSameName(f.Key, key))
            return "; " + Str(f.Key) + " belongs in [" + Str(f.Section) + "]";
    for (const SettingField& f : SettingsSchema())
        if (IniSameName(f.Section, section) && Distance(f.Key, key) <= 2)
            return "; did you mean " + Str(f.Key) + "?";
    return "";
}

std::string UnknownSectionHint(std::string_view name) {
    for (const SettingField& f : SettingsSchema())
        if (Distance(f.Section, name) <= 2) return "; did you mean [" + Str(f.Section) + "]?";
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

// A file can hold millions of lines that the reader skips, and a list
// millions of entries: the first thousand of a kind show what is wrong, the
// rest would only cost memory and the installer's patience. They are counted.
constexpr std::size_t MaxListed = 1000;

class Checker {
  public:
    explicit Checker(std::string_view file) : file_(file), found_(SettingsSchema().size()) {
        for (const SettingField& f : SettingsSchema())
            if (std::none_of(sections_.begin(), sections_.end(),
                             [&](const Section& s) { return s.Name == f.Section; }))
                sections_.push_back({f.Section});
    }

    SettingsCheck Run() {
        SettingsCheck out;
        Scan();
        const auto fields = SettingsSchema();
        for (std::size_t i = 0; i < fields.size(); ++i)
            ApplySetting(fields[i], found_[i].Value, out.Settings);
        // Recording is on with the section, whatever it holds: asked as the
        // console asks it.
        out.Settings.Recorder = IniHasSection(file_, RecorderSection);
        out.Settings.Remote = IniHasSection(file_, RemoteSection);
        for (std::size_t i = 0; i < fields.size(); ++i)
            out.Values.push_back(Value(fields[i], found_[i], out.Settings));
        CheckMeaning(out.Settings);
        CheckRemote(out.Settings);
        // Top to bottom, as the installer reads the file.
        std::stable_sort(
            warnings_.begin(), warnings_.end(),
            [](const ConfigFinding& a, const ConfigFinding& b) { return a.Line < b.Line; });
        out.Warnings = std::move(warnings_);
        out.Notes = std::move(notes_);
        return out;
    }

  private:
    struct Section {
        std::string_view Name; // as the schema spells it
        std::size_t FirstLine = 0;
    };
    // A key's text as the reader hands it over and the line it stands on,
    // found by the reader's own rules: the first section of a name, the
    // first occurrence of the key in it.
    struct Found {
        std::optional<std::string_view> Value;
        std::size_t Line = 0;
    };

    void Warn(std::size_t line, std::string text) { warnings_.push_back({line, std::move(text)}); }

    // Whether a line the reader skips is listed; past MaxListed it is only
    // counted, before its text is built.
    bool ListSkip(std::size_t line) {
        if (skipsListed_ < MaxListed) {
            ++skipsListed_;
            return true;
        }
        if (skipsUnlisted_++ == 0) firstUnlisted_ = line;
        return false;
    }

    Section* KnownSection(std::string_view written) {
        for (Section& s : sections_)
            if (IniSameSection(written, s.Name)) return &s;
        return nullptr;
    }

    // One pass over the lines: the values, and the sections and keys the
    // reader passes over without a word. Nothing here looks back over what
    // was seen, so the time follows the file's length, whatever its shape.
    void Scan() {
        IniLineCursor cursor(file_);
        IniLine l;
        const Section* readable = nullptr;
        const auto fields = SettingsSchema();
        while (cursor.Next(l)) {
            switch (l.Kind) {
            case IniLine::Kind::Section: {
                Section* known = KnownSection(l.Section);
                readable = nullptr;
                if (known != nullptr && known->FirstLine == 0) {
                    known->FirstLine = l.Number;
                    readable = known;
                } else if (ListSkip(l.Number)) {
                    const std::string name = IniSectionName(l.Section);
                    if (known == nullptr)
                        Warn(l.Number, "unknown section [" + name + "]: nothing in it is read" +
                                           UnknownSectionHint(name));
                    else
                        Warn(l.Number, "a second [" + name + "] section: only the one at line " +
                                           std::to_string(known->FirstLine) + " is read");
                }
                break;
            }
            case IniLine::Kind::BeforeSection:
                if (ListSkip(l.Number))
                    Warn(l.Number,
                         Cat("'", l.Value, "' stands before the first section: not read"));
                break;
            case IniLine::Kind::NoEquals:
                if (readable != nullptr && ListSkip(l.Number))
                    Warn(l.Number, Cat("'", l.Value, "' has no '=': not read"));
                break;
            case IniLine::Kind::Key: {
                if (readable == nullptr) break;
                const SettingField* f = FindSetting(readable->Name, l.Key);
                if (f == nullptr) {
                    if (!ListSkip(l.Number)) break;
                    const std::string name = IniSectionName(l.Section);
                    Warn(l.Number, "unknown key " + Str(l.Key) + " in [" + name + "]: not read" +
                                       UnknownKeyHint(name, l.Key));
                    break;
                }
                Found& at = found_[static_cast<std::size_t>(f - fields.data())];
                if (at.Value) {
                    if (ListSkip(l.Number))
                        Warn(l.Number, Str(f->Key) + " given again: the value at line " +
                                           std::to_string(at.Line) + " is used");
                } else {
                    at = {IniUnquote(l.Value), l.Number};
                }
                break;
            }
            }
        }
        if (skipsUnlisted_ > 0)
            Warn(firstUnlisted_, "from here on, " + std::to_string(skipsUnlisted_) +
                                     " more lines that the console skips are not listed");
    }

    SettingValue Value(const SettingField& f, const Found& written, const MotionSettings& s) {
        SettingValue v{f.Section, f.Key, SettingText(f, s), SettingFromFile(f, written.Value), 0};
        if (v.FromFile) v.Line = written.Line;
        if (f.Kind == SettingKind::SenderList) {
            const SenderAllowList list = ParseSenderAllowList(v.Value);
            // A blank list restricts nothing: say what that means rather than show nothing.
            if (!list.Restricted) v.Value = Cat("(", f.DefaultMeans, ")");
            CheckSenders(list, written.Line);
        }
        if (!written.Value) return v;
        const std::string_view text = *written.Value;
        switch (f.Kind) {
        case SettingKind::Integer:
            if (text.empty())
                Warn(written.Line, Str(f.Key) + " is empty: the default " + v.Value + " is used");
            else if (!IsPlainInt32(text))
                Warn(written.Line, Str(f.Key) + "=" + Str(text) +
                                       " is not a whole 32-bit number: it reads as " + v.Value);
            break;
        case SettingKind::Text:
            if (f.Capacity != 0 && text.size() > f.Capacity - 1)
                Warn(written.Line, Str(f.Key) + " is " + std::to_string(text.size()) +
                                       " bytes long: only its first " +
                                       std::to_string(f.Capacity - 1) + " are kept");
            break;
        case SettingKind::SenderList:
            break;
        }
        return v;
    }

    std::size_t Line(std::int32_t S::*member) const {
        const SettingField* all = SettingsSchema().data();
        const std::size_t i = static_cast<std::size_t>(&SettingFor(member) - all);
        return found_[i].Value ? found_[i].Line : 0;
    }

    // A finding about two keys points at the later of them in the file.
    std::size_t Line(std::int32_t S::*a, std::int32_t S::*b) const {
        return std::max(Line(a), Line(b));
    }

    // The console's own reading of the list, said in words.
    void CheckSenders(const SenderAllowList& list, std::size_t line) {
        if (!list.Restricted) return;
        if (list.Empty == 1)
            Warn(line, "AllowedSenders has an empty entry");
        else if (list.Empty > 1)
            Warn(line, "AllowedSenders has " + std::to_string(list.Empty) + " empty entries");
        const auto each = [&](const std::vector<std::string>& entries, std::string_view says,
                              std::string_view more) {
            const std::size_t listed = std::min(entries.size(), MaxListed);
            for (std::size_t i = 0; i < listed; ++i)
                Warn(line, Cat("AllowedSenders entry '", entries[i], "' ", says));
            if (entries.size() > listed)
                Warn(line, "AllowedSenders: " + std::to_string(entries.size() - listed) +
                               " more entries that " + Str(more) + " are not listed");
        };
        each(list.Malformed, "is not an IPv4 address or an a.b.c.d/n network: it admits no one",
             "cannot be read");
        each(list.AdmitAll, "admits every sender: the list keeps no one out", "admit every sender");
        if (list.Networks.empty())
            Warn(line, "AllowedSenders names no readable address: no game can move the platform");
    }

    void CheckMeaning(const MotionSettings& s) {
        const std::string max = std::to_string(s.StrokeTop), min = std::to_string(s.StrokeBottom);
        const std::size_t strokeLine = Line(&S::StrokeTop, &S::StrokeBottom);
        if (s.StrokeTop == s.StrokeBottom)
            Warn(strokeLine, "MaxSum equals MinSum (" + max + "): the platform cannot move");
        else if (s.StrokeTop < s.StrokeBottom)
            Warn(strokeLine, "MaxSum " + max + " is below MinSum " + min +
                                 ": rise goes down, fall goes up, every motion is inverted");
        const std::int64_t stroke = std::int64_t{s.StrokeTop} - s.StrokeBottom;
        if (!StrokeWidthFits(s.StrokeBottom, s.StrokeTop)) {
            // The middle as the prepare ramp works it out, wrapped difference and all.
            const std::int32_t middle = TruncToInt32(
                static_cast<double>(WrapSub(s.StrokeTop, s.StrokeBottom)) * 0.5 + s.StrokeBottom);
            // Downward by exactly 2^31 the middle comes out right; the ramps
            // between the ends are what wrap there.
            const std::string wrong = middle == (std::int64_t{s.StrokeTop} + s.StrokeBottom) / 2
                                          ? ""
                                          : " (prepare would drive every actuator to " +
                                                std::to_string(middle) + " instead of the middle)";
            Warn(strokeLine, "the stroke MaxSum - MinSum (" + std::to_string(stroke) +
                                 " pulses) does not fit in 32 bits" + wrong +
                                 ": the console refuses every command and message that would "
                                 "move the platform");
        }

        // The prepare ramp takes half of FULLTIME: the range's low end is
        // where prepare becomes a single step, half of it where every ramp does.
        const SettingField& ramp = SettingFor(&S::FullTimeMs);
        const std::string full = "FULLTIME " + std::to_string(s.FullTimeMs);
        if (s.FullTimeMs < ramp.Lowest / 2)
            Warn(Line(&S::FullTimeMs), full + " ms: every ramp is a single jump");
        else if (s.FullTimeMs < ramp.Lowest)
            Warn(Line(&S::FullTimeMs), full + " ms: the prepare ramp is a single jump");
        else if (s.FullTimeMs > ramp.Highest)
            Warn(Line(&S::FullTimeMs), full + " ms is above ten minutes");

        const SettingField& local = SettingFor(&S::LocalPort);
        const std::string port = "LocalPort " + std::to_string(s.LocalPort);
        if (s.LocalPort == 0)
            Warn(Line(&S::LocalPort),
                 port + ": the system picks a random port and no game finds it");
        else if (s.LocalPort == ControllerLinkLocalPort)
            Warn(Line(&S::LocalPort), port + " is the controller link's port: the link fails and "
                                             "no frame reaches the platform");
        else if (s.LocalPort == ControllerUdpPort)
            Warn(Line(&S::LocalPort), port + " is the port the position frames go to: the console "
                                             "receives its own frames there");
        else if (s.LocalPort < local.Lowest || s.LocalPort > local.Highest)
            Warn(Line(&S::LocalPort), port + " is not a UDP port (" + std::to_string(local.Lowest) +
                                          ".." + std::to_string(local.Highest) + ")");

        const auto effect = [&](std::int32_t S::*member, std::string_view role) {
            const SettingField& f = SettingFor(member);
            const std::int32_t n = s.*member;
            if (n < f.Lowest || n > f.Highest)
                Warn(Line(member), Str(f.Key) + " " + std::to_string(n) +
                                       " is not an effect output (" + std::to_string(f.Lowest) +
                                       ".." + std::to_string(f.Highest) + "): no output " +
                                       Str(role));
        };
        effect(&S::Effect1Number, "shows the incoming motion data");
        effect(&S::Effect2Number, "follows the run and stop messages");
        const SettingField& flag = SettingFor(&S::Effect1Number);
        if (s.Effect1Number == s.Effect2Number && s.Effect1Number >= flag.Lowest &&
            s.Effect1Number <= flag.Highest)
            Warn(Line(&S::Effect1Number, &S::Effect2Number),
                 "EFFECT1BIT and EFFECT2BIT both name output " + std::to_string(s.Effect1Number) +
                     ": motion data and run/stop fight over it");

        for (const auto member : {&S::MotionTimeoutMs, &S::MaxStepPulses}) {
            const SettingField& f = SettingFor(member);
            if (s.*member < f.Lowest)
                Warn(Line(member), Str(f.Key) + " " + std::to_string(s.*member) + " is below " +
                                       std::to_string(f.Lowest) + " (0 means no limit)");
        }
        // The same words as the console's log when it raises the value.
        const std::int32_t timeout = EffectiveMotionTimeoutMs(s);
        if (timeout != s.MotionTimeoutMs && s.MotionTimeoutMs > 0)
            Warn(Line(&S::MotionTimeoutMs), "LinkTimeoutMs=" + std::to_string(s.MotionTimeoutMs) +
                                                " is shorter than two output periods: raised to " +
                                                std::to_string(timeout) + " ms");
        if (timeout > 0)
            notes_.push_back(
                {Line(&S::MotionTimeoutMs),
                 "LinkTimeoutMs=" + std::to_string(timeout) +
                     ": a game must send a motion message at least every " +
                     std::to_string(timeout) + " ms (" + std::to_string(timeout / OutputPeriodMs) +
                     " output periods of " + std::to_string(OutputPeriodMs) +
                     " ms); a slower game has the platform parked at the middle after each of "
                     "its messages and restored by the next"});
    }

    std::size_t Line(std::string S::*member) const {
        const SettingField* all = SettingsSchema().data();
        const std::size_t i = static_cast<std::size_t>(&SettingFor(member) - all);
        return found_[i].Value ? found_[i].Line : 0;
    }

    // The seat's API: what keeps it from starting, and what it exposes.
    // The token file itself is looked at by the program, which may read it.
    void CheckRemote(const MotionSettings& s) {
        if (!s.Remote) return;
        const std::string& address = s.RemoteListenAddress;
        if (address.empty()) {
            Warn(Line(&S::RemoteListenAddress),
                 "[REMOTE] has no ListenAddress: the seat's API does not start");
        } else if (const SenderAllowList one = ParseSenderAllowList(address);
                   one.Networks.size() != 1 || address.find('/') != std::string::npos ||
                   address.find(',') != std::string::npos) {
            Warn(Line(&S::RemoteListenAddress),
                 Cat("ListenAddress '", address,
                     "' is not an IPv4 address: the seat's API does not start"));
        }
        if (s.RemoteTokenFile.empty())
            Warn(Line(&S::RemoteTokenFile),
                 "[REMOTE] has no TokenFile: the seat's API does not start");
        const bool cert = !s.RemoteCertificateFile.empty(), key = !s.RemoteKeyFile.empty();
        if (cert != key)
            Warn(std::max(Line(&S::RemoteCertificateFile), Line(&S::RemoteKeyFile)),
                 cert ? "CertificateFile without KeyFile: the seat's API does not start"
                      : "KeyFile without CertificateFile: the seat's API does not start");
        else if (!cert)
            Warn(Line(&S::RemoteListenAddress),
                 "[REMOTE] without CertificateFile and KeyFile: the seat's state and commands "
                 "cross the network unencrypted");
        const SettingField& port = SettingFor(&S::RemoteApiPort);
        if (s.RemoteApiPort < port.Lowest || s.RemoteApiPort > port.Highest)
            Warn(Line(&S::RemoteApiPort), "[REMOTE] Port " + std::to_string(s.RemoteApiPort) +
                                              " is not a TCP port: the seat's API does not start");
        const SettingField& start = SettingFor(&S::RemoteAllowStart);
        if (s.RemoteAllowStart < start.Lowest || s.RemoteAllowStart > start.Highest)
            Warn(Line(&S::RemoteAllowStart), "AllowRemoteStart " +
                                                 std::to_string(s.RemoteAllowStart) +
                                                 " is neither 0 nor 1: remote start stays off");
    }

    std::string_view file_;
    std::vector<Section> sections_; // those the console reads, each once
    std::vector<Found> found_;      // by the field's place in the schema
    std::vector<ConfigFinding> warnings_;
    std::vector<ConfigFinding> notes_;
    std::size_t skipsListed_ = 0;
    std::size_t skipsUnlisted_ = 0;
    std::size_t firstUnlisted_ = 0;
};

} // namespace

SettingsCheck CheckSettingsText(std::string_view file) {
    return Checker(file).Run();
}

SettingsCheck CheckSettingsFile(const std::string& path) {
    const IniFile file = ReadIniFile(path);
    SettingsCheck out = CheckSettingsText(file.Bytes);
    switch (file.State) {
    case IniFile::State::Read:
        return out;
    case IniFile::State::Missing:
        out.File = SettingsCheck::FileState::Missing;
        out.Warnings.insert(out.Warnings.begin(),
                            {0, "the file is missing: every value is its default"});
        return out;
    case IniFile::State::Unreadable:
        out.File = SettingsCheck::FileState::Unreadable;
        out.FileProblem = file.Problem;
        out.Warnings.insert(
            out.Warnings.begin(),
            {0, "the file cannot be read (" + out.FileProblem + "): every value is its default"});
        return out;
    case IniFile::State::TooLarge:
        out.File = SettingsCheck::FileState::TooLarge;
        out.FileProblem = "larger than " + std::to_string(MaxIniFileBytes >> 20) + " MiB";
        out.Warnings.insert(out.Warnings.begin(),
                            {0, "the file is " + out.FileProblem +
                                    ": none of it is read and every value is its default"});
        return out;
    }
    return out;
}

} // namespace kestrel
