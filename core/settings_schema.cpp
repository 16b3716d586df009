#include "core/settings_schema.h"

#include <cstdlib>

#include "core/ini_reader.h"

namespace kestrel {

namespace {

using S = MotionSettings;
constexpr std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Highest = std::numeric_limits<std::int32_t>::max();

constexpr SettingField Number(std::string_view section, std::string_view key,
                              std::int32_t S::*member, std::int32_t lowest = Lowest,
                              std::int32_t highest = Highest, std::string_view defaultMeans = {}) {
    SettingField f;
    f.Section = section;
    f.Key = key;
    f.Kind = SettingKind::Integer;
    f.Number = member;
    f.Lowest = lowest;
    f.Highest = highest;
    f.DefaultMeans = defaultMeans;
    return f;
}

constexpr SettingField Words(std::string_view section, std::string_view key, SettingKind kind,
                             std::string S::*member, std::size_t capacity,
                             std::string_view defaultMeans = {}) {
    SettingField f;
    f.Section = section;
    f.Key = key;
    f.Kind = kind;
    f.Text = member;
    f.Capacity = capacity;
    f.DefaultMeans = defaultMeans;
    return f;
}

constexpr SettingField HeldOnly(SettingField f) {
    f.Used = false;
    return f;
}

} // namespace

std::span<const SettingField> SettingsSchema() {
    using K = SettingKind;
    // A function's own constant: the views in it need relocated data, which
    // belongs to no namespace-scope variable.
    static constexpr SettingField fields[] = {
        // Kept for older set-ups. The platform's reader kept 63 characters
        // of the address, and so does the console.
        HeldOnly(Words("RemoteNET", "RemoteIP", K::Text, &S::RemoteIp, 64)),
        HeldOnly(Number("RemoteNET", "RemotePort", &S::RemotePort)),
        Number("LocalNET", "LocalPort", &S::LocalPort, 1, 65535),
        // Read whole: a list cut short could end inside an entry and become
        // a wider one ("10.1.2.0/24" cut to "10.1.2.0/2").
        Words("LocalNET", "AllowedSenders", K::SenderList, &S::AllowedSenders, 0, "anyone"),
        Number("PULSES", "MaxSum", &S::StrokeTop),
        Number("PULSES", "MinSum", &S::StrokeBottom),
        // Below 200 ms the prepare ramp (half of it) is a single step; above
        // ten minutes it is surely a slip of the finger.
        Number("RUNTIME", "FULLTIME", &S::FullTimeMs, 200, 600'000),
        Number("MBOXEFFECT", "EFFECT1BIT", &S::Effect1Number, 1, 12),
        Number("MBOXEFFECT", "EFFECT2BIT", &S::Effect2Number, 1, 12),
        Number("SAFETY", "LinkTimeoutMs", &S::MotionTimeoutMs, 0, Highest, "off"),
        Number("SAFETY", "MaxStepPulses", &S::MaxStepPulses, 0, Highest, "off"),
        // Read only when the section is there: without it nothing is recorded.
        Words("RECORDER", "Folder", K::Text, &S::RecorderFolder, 0, "the user's state folder"),
        Number("RECORDER", "KeepMegabytes", &S::RecorderKeepMegabytes, 1, Highest),
        Words("SEAT", "Name", K::Text, &S::SeatName, 0, "the host name"),
        Words("METRICS", "TextfileDir", K::Text, &S::MetricsTextfileDir, 0, "off"),
        // Read only when the section is there: without it there is no API.
        Words("REMOTE", "ListenAddress", K::Text, &S::RemoteListenAddress, 0, "required"),
        Number("REMOTE", "Port", &S::RemoteApiPort, 1, 65535),
        Words("REMOTE", "TokenFile", K::Text, &S::RemoteTokenFile, 0, "required"),
        Words("REMOTE", "CertificateFile", K::Text, &S::RemoteCertificateFile, 0, "no TLS"),
        Words("REMOTE", "KeyFile", K::Text, &S::RemoteKeyFile, 0, "no TLS"),
        Number("REMOTE", "AllowRemoteStart", &S::RemoteAllowStart, 0, 1, "off"),
    };
    return fields;
}

const SettingField* FindSetting(std::string_view section, std::string_view key) {
    for (const SettingField& f : SettingsSchema())
        if (IniSameName(f.Section, section) && IniSameName(f.Key, key)) return &f;
    return nullptr;
}

const SettingField& SettingFor(std::int32_t MotionSettings::*member) {
    for (const SettingField& f : SettingsSchema())
        if (f.Number == member) return f;
    std::abort(); // every member has its key
}

const SettingField& SettingFor(std::string MotionSettings::*member) {
    for (const SettingField& f : SettingsSchema())
        if (f.Text == member) return f;
    std::abort();
}

void ApplySetting(const SettingField& f, std::optional<std::string_view> written,
                  MotionSettings& s) {
    const MotionSettings defaults;
    switch (f.Kind) {
    case SettingKind::Integer:
        s.*f.Number =
            written ? ParseLeadingInt(*written).value_or(defaults.*f.Number) : defaults.*f.Number;
        return;
    case SettingKind::Text:
    case SettingKind::SenderList: {
        std::string_view text = written ? *written : std::string_view(defaults.*f.Text);
        if (f.Capacity != 0) text = text.substr(0, f.Capacity - 1);
        s.*f.Text = std::string(text);
        return;
    }
    }
}

bool SettingFromFile(const SettingField& f, std::optional<std::string_view> written) {
    return written && !(f.Kind == SettingKind::Integer && written->empty());
}

std::string SettingText(const SettingField& f, const MotionSettings& s) {
    return f.Kind == SettingKind::Integer ? std::to_string(s.*f.Number) : s.*f.Text;
}

std::string SettingDefaultText(const SettingField& f) {
    std::string text = SettingText(f, MotionSettings{});
    if (text.empty()) text = "empty";
    if (!f.DefaultMeans.empty()) text.append(" (").append(f.DefaultMeans).append(")");
    return text;
}

} // namespace kestrel
