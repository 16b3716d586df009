#pragma once
// What `kestrel --check-config` reports against what the console runs with,
// for any file: the fuzzer and a seeded unit test both hold every file to it.
// The console's side is ParseMotionSettings (the reader, key by key) and
// ParseSenderAllowList; the check's side is its own one-pass scan of the
// lines. The expected values are written out here, not taken from the
// schema's formatting, so that a slip on either side shows.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini_reader.h"
#include "core/settings.h"
#include "core/settings_check.h"
#include "net/sender_allow_list.h"

namespace kestrel::test {

// The text of line n (from 1) as an editor numbers lines: CR LF, CR and LF
// each end one.
inline std::string_view NthLine(std::string_view file, std::size_t n) {
    for (std::size_t number = 1;; ++number) {
        const std::size_t end = std::min(file.find_first_of("\r\n"), file.size());
        if (number == n) return file.substr(0, end);
        if (end == file.size()) return {};
        file.remove_prefix(end + (file.substr(end, 2) == "\r\n" ? 2 : 1));
    }
}

// Whether a line, blanks aside, is "key = ..." for this key in any case.
inline bool LineSetsKey(std::string_view line, std::string_view key) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    if (line.size() < key.size() || !IniSameName(line.substr(0, key.size()), key)) return false;
    line.remove_prefix(key.size());
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    return !line.empty() && line.front() == '=';
}

// Empty when the check and the console agree about the file; otherwise the
// first difference.
inline std::string SettingsDisagreement(std::string_view file) {
    const MotionSettings used = ParseMotionSettings(file);
    const SettingsCheck check = CheckSettingsText(file);
    if (!(check.Settings == used)) return "the check runs other settings than the console";

    const SenderAllowList senders = ParseSenderAllowList(used.AllowedSenders);
    const struct {
        std::string_view Section, Key;
        std::string Value;
        bool Number;
    } expected[] = {
        {"RemoteNET", "RemoteIP", used.RemoteIp, false},
        {"RemoteNET", "RemotePort", std::to_string(used.RemotePort), true},
        {"LocalNET", "LocalPort", std::to_string(used.LocalPort), true},
        {"LocalNET", "AllowedSenders", senders.Restricted ? used.AllowedSenders : "(anyone)",
         false},
        {"PULSES", "MaxSum", std::to_string(used.StrokeTop), true},
        {"PULSES", "MinSum", std::to_string(used.StrokeBottom), true},
        {"RUNTIME", "FULLTIME", std::to_string(used.FullTimeMs), true},
        {"MBOXEFFECT", "EFFECT1BIT", std::to_string(used.Effect1Number), true},
        {"MBOXEFFECT", "EFFECT2BIT", std::to_string(used.Effect2Number), true},
        {"SAFETY", "LinkTimeoutMs", std::to_string(used.MotionTimeoutMs), true},
        {"SAFETY", "MaxStepPulses", std::to_string(used.MaxStepPulses), true},
        {"RECORDER", "Folder", used.RecorderFolder, false},
        {"RECORDER", "KeepMegabytes", std::to_string(used.RecorderKeepMegabytes), true},
        {"SEAT", "Name", used.SeatName, false},
        {"METRICS", "TextfileDir", used.MetricsTextfileDir, false},
        {"REMOTE", "ListenAddress", used.RemoteListenAddress, false},
        {"REMOTE", "Port", std::to_string(used.RemoteApiPort), true},
        {"REMOTE", "TokenFile", used.RemoteTokenFile, false},
        {"REMOTE", "CertificateFile", used.RemoteCertificateFile, false},
        {"REMOTE", "KeyFile", used.RemoteKeyFile, false},
        {"REMOTE", "AllowRemoteStart", std::to_string(used.RemoteAllowStart), true},
    };
    if (check.Values.size() != std::size(expected)) return "the check lists another set of keys";
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const SettingValue& v = check.Values[i];
        const std::string key(e.Key);
        if (v.Section != e.Section || v.Key != e.Key) return "key " + key + " out of place";
        if (v.Value != e.Value) return key + ": the check shows '" + v.Value + "'";
        const auto written = IniLookup(file, e.Section, e.Key);
        if (v.FromFile != (written && !(e.Number && written->empty())))
            return key + ": the check says it comes from " + (v.FromFile ? "the file" : "default");
        if (v.FromFile != (v.Line != 0)) return key + ": no line for a value from the file";
        if (v.FromFile && !LineSetsKey(NthLine(file, v.Line), e.Key))
            return key + ": line " + std::to_string(v.Line) + " does not set it";
    }

    // The entries the check calls unreadable are the parser's, in order;
    // past the listed ones it gives their number.
    const std::string entry = "AllowedSenders entry '";
    const std::string unreadable = "' is not an IPv4 address or an a.b.c.d/n network";
    std::vector<std::string> listed;
    std::string more;
    bool nobody = false;
    for (const ConfigFinding& w : check.Warnings) {
        if (w.Text.rfind(entry, 0) == 0 && w.Text.rfind(unreadable) != std::string::npos)
            listed.push_back(w.Text.substr(entry.size(), w.Text.rfind(unreadable) - entry.size()));
        else if (w.Text.rfind("AllowedSenders: ", 0) == 0 &&
                 w.Text.find("cannot be read") != std::string::npos)
            more = w.Text;
        else if (w.Text.rfind("AllowedSenders names no readable address", 0) == 0)
            nobody = true;
    }
    if (listed.empty() != senders.Malformed.empty())
        return "the check and the console disagree whether the list has an unreadable entry";
    if (listed.size() > senders.Malformed.size() ||
        !std::equal(listed.begin(), listed.end(), senders.Malformed.begin()))
        return "the check names other unreadable entries than the console";
    const std::size_t rest = senders.Malformed.size() - listed.size();
    if ((rest == 0) != more.empty() ||
        (rest > 0 && more.find(" " + std::to_string(rest) + " more") == std::string::npos))
        return "the check miscounts the unreadable entries it does not list";
    if (nobody != (senders.Restricted && senders.Networks.empty()))
        return "the check and the console disagree whether anyone may send";
    return {};
}

} // namespace kestrel::test
