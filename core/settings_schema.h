#pragma once
// Every key of the settings file, written once: its section and name, what
// kind of value it holds, how many bytes of it are kept, the values that
// work, and where it lands in MotionSettings, whose initial values are the
// defaults. The console's reader, `kestrel --check-config`, the diagnostics'
// settings in force and docs/settings.md's table all follow this list, so
// the check cannot describe a value the console does not run with.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace kestrel {

enum class SettingKind : std::uint8_t {
    Integer,    // the integer the text begins with (ParseLeadingInt); empty: the default
    Text,       // the text as written, cut to capacity - 1 bytes
    SenderList, // IPv4 addresses and networks (ParseSenderAllowList), read whole
    // An interlock's discrete-input address: missing or empty, the input is
    // not watched; named but no number, it is watched and reads as open.
    Address,
};

struct SettingField {
    std::string_view Section;
    std::string_view Key;
    SettingKind Kind = SettingKind::Integer;
    std::int32_t MotionSettings::*Number = nullptr; // Integer
    std::string MotionSettings::*Text = nullptr;    // Text and SenderList
    // The same within MotionSettings::Interlocks, in place of Number and Text.
    std::int32_t InterlockSettings::*InterlockNumber = nullptr;
    std::string InterlockSettings::*InterlockText = nullptr;
    // Address: the input, an InterlockInput.
    std::uint8_t Input = 0;
    // Text: the platform reader's buffer; the value keeps capacity - 1
    // bytes. 0: the value is read whole.
    std::size_t Capacity = 0;
    // Integer: the values that work; the check reports any other.
    std::int32_t Lowest = std::numeric_limits<std::int32_t>::min();
    std::int32_t Highest = std::numeric_limits<std::int32_t>::max();
    // What the default does when it leaves a feature off ("off", "anyone").
    std::string_view DefaultMeans;
    // False for the keys that are read and held but that nothing uses.
    bool Used = true;
};

// In the order the sample file lists them.
std::span<const SettingField> SettingsSchema();

// The field of a section and key as the reader matches names; null when
// the console reads no such key.
const SettingField* FindSetting(std::string_view section, std::string_view key);
// The field that fills a member.
const SettingField& SettingFor(std::int32_t MotionSettings::*member);
const SettingField& SettingFor(std::string MotionSettings::*member);

// Where an Integer or Text field's value is kept.
std::int32_t& NumberIn(const SettingField& field, MotionSettings& settings);
std::int32_t NumberIn(const SettingField& field, const MotionSettings& settings);
const std::string& TextIn(const SettingField& field, const MotionSettings& settings);

// Stores the value the console runs with, from the key's text as the reader
// hands it over (nothing when the section or key is missing).
void ApplySetting(const SettingField& field, std::optional<std::string_view> written,
                  MotionSettings& settings);
// Whether that value comes from the text rather than from the default: an
// empty number reads as its default.
bool SettingFromFile(const SettingField& field, std::optional<std::string_view> written);
// The value in force, as text: the number in decimal, the text as kept.
std::string SettingText(const SettingField& field, const MotionSettings& settings);
// The default as docs/settings.md's table gives it: "1030", "127.0.0.1",
// "0 (off)", "empty (anyone)".
std::string SettingDefaultText(const SettingField& field);

} // namespace kestrel
