/*
 * Turns the motion settings into rows for display and lines for the log. Both walk the settings
 * schema twice, used fields first and unused ones after, keeping the schema's order within each
 * pass. A row joins the value's text with where it came from and a note on its effect; the log
 * adds a line for each of the link-loss park, speed limit and interlocks that is on. Nothing here
 * loads or changes a setting.
 */
#include "session/settings_in_force.h"

#include <optional>
#include <string_view>

#include <QFileInfo>

#include "core/ini_reader.h"
#include "core/settings_schema.h"
#include "net/sender_allow_list.h"
#include "service/log_categories.h"

namespace kestrel {
namespace {

using S = MotionSettings;

// What the console makes of a value, where that differs from the value.
QString Note(const SettingField& f, const MotionSettings& s) {
    // The order of the checks matters: an unused field says so whatever its value, and the number
    // checks below are reached only by integer fields.
    if (!f.Used) return QStringLiteral("未使用");
    if (f.Kind == SettingKind::SenderList) {
        const SenderAllowList list = ParseSenderAllowList(TextIn(f, s));
        // An entry that admits everyone outweighs the rest of the list. Only a restricted list
        // without one can go on to refuse all, when it yields no network.
        if (!list.Restricted || !list.AdmitAll.empty()) return QStringLiteral("任何发送方");
        if (list.Networks.empty()) return QStringLiteral("拒绝所有发送方");
        return {};
    }
    if (f.Kind != SettingKind::Integer) return {};
    const std::int32_t n = NumberIn(f, s);
    // Fields are recognised by the member they point to, not by their key.
    if (f.Number == &S::Effect1Number || f.Number == &S::Effect2Number)
        return n >= f.Lowest && n <= f.Highest
                   ? QString()
                   : QStringLiteral("不在 %1..%2 之内：此输出关闭").arg(f.Lowest).arg(f.Highest);
    // A timeout of zero or less skips this and falls to the next check, which calls it off if the
    // field has a DefaultMeans.
    if (f.Number == &S::MotionTimeoutMs && n > 0 && EffectiveMotionTimeoutMs(s) != n)
        return QStringLiteral("实际 %1 ms").arg(EffectiveMotionTimeoutMs(s));
    if (!f.DefaultMeans.empty() && n <= 0) return QStringLiteral("关闭");
    return {};
}

SettingInForce Describe(const SettingField& f, const MotionSettings& s, const std::string* file) {
    // Given stands when the caller has no file text to look in; with a file, the source is File or
    // Default, never Given.
    SettingSource source = SettingSource::Given;
    if (file != nullptr)
        source = SettingFromFile(f, IniLookup(*file, f.Section, f.Key)) ? SettingSource::File
                                                                        : SettingSource::Default;
    return {QString::fromLatin1(f.Section.data(), static_cast<qsizetype>(f.Section.size())),
            QString::fromLatin1(f.Key.data(), static_cast<qsizetype>(f.Key.size())),
            QString::fromStdString(SettingText(f, s)), source, Note(f, s)};
}

} // namespace

std::vector<SettingInForce> DescribeSettings(const MotionSettings& s, const std::string* file) {
    std::vector<SettingInForce> out;
    for (const bool used : {true, false})
        for (const SettingField& f : SettingsSchema())
            if (f.Used == used) out.push_back(Describe(f, s, file));
    return out;
}

// Only reports on the file. The tests go from missing to unreadable to oversized, so the size is
// compared just for a readable regular file, and a directory lands in the second case. Shifting by
// 20 turns bytes into MiB: 1,048,576 becomes 1.
void LogSettingsFile(const QString& path) {
    const QFileInfo file(path);
    if (!file.exists())
        qCWarning(CoreLog, "settings file %s is missing: every setting takes its default",
                  qUtf8Printable(path));
    else if (!file.isFile() || !file.isReadable())
        qCWarning(CoreLog, "settings file %s cannot be read: every setting takes its default",
                  qUtf8Printable(path));
    else if (static_cast<std::uintmax_t>(file.size()) > MaxIniFileBytes)
        qCCritical(CoreLog,
                   "settings file %s is larger than %zu MiB: none of it is read, every "
                   "setting takes its default",
                   qUtf8Printable(path), MaxIniFileBytes >> 20);
    else
        qCInfo(CoreLog, "settings from %s", qUtf8Printable(path));
}

void LogSettingsInForce(const MotionSettings& s) {
    // Every key, as the schema lists them: what the console does comes first.
    std::string inForce;
    for (const bool used : {true, false})
        for (const SettingField& f : SettingsSchema()) {
            if (f.Used != used) continue;
            // Watched only with their section: otherwise nothing to say.
            if (f.Section == InterlocksSection && !s.Interlocks.Enabled) continue;
            std::string value = SettingText(f, s);
            // An empty value is shown by what it means, in brackets, so that the line does not
            // carry a bare "Key=" where the schema has a meaning to give.
            if (value.empty() && !f.DefaultMeans.empty())
                value.append("(").append(f.DefaultMeans).append(")");
            inForce.append(inForce.empty() ? "" : " ").append(f.Key).append("=").append(value);
        }
    qCInfo(CoreLog, "in force: %s; recordings %s",
           qUtf8Printable(PrintableText(QString::fromStdString(inForce))),
           s.Recorder ? "on" : "off");
    const std::int32_t timeout = EffectiveMotionTimeoutMs(s);
    // The second condition keeps a timeout of zero or less from being reported as raised.
    if (timeout != s.MotionTimeoutMs && s.MotionTimeoutMs > 0)
        qCWarning(CoreLog, "LinkTimeoutMs=%d is shorter than two output periods: raised to %d ms",
                  s.MotionTimeoutMs, timeout);
    if (timeout > 0)
        qCInfo(CoreLog,
               "link-loss park on: the platform returns to the middle after %d ms without motion",
               timeout);
    if (s.MaxStepPulses > 0)
        qCInfo(CoreLog, "speed limit on: at most %d pulses per actuator within any 50 ms",
               s.MaxStepPulses);
    if (s.Interlocks.Enabled)
        qCInfo(CoreLog,
               "interlocks on: module %s:%d unit %d; no motion unless every watched input is "
               "closed",
               s.Interlocks.ModbusHost.c_str(), s.Interlocks.ModbusPort, s.Interlocks.UnitId);
}

} // namespace kestrel
