#include "session/settings_in_force.h"

#include <optional>
#include <string_view>

#include "core/ini_reader.h"
#include "core/settings_schema.h"
#include "net/sender_allow_list.h"

namespace kestrel {
namespace {

using S = MotionSettings;

// What the console makes of a value, where that differs from the value.
QString Note(const SettingField& f, const MotionSettings& s) {
    if (!f.used) return QStringLiteral("未使用");
    if (f.kind == SettingKind::SenderList) {
        const SenderAllowList list = ParseSenderAllowList(s.*f.text);
        if (!list.Restricted || !list.AdmitAll.empty()) return QStringLiteral("任何发送方");
        if (list.Networks.empty()) return QStringLiteral("拒绝所有发送方");
        return {};
    }
    if (f.kind != SettingKind::Integer) return {};
    const std::int32_t n = s.*f.number;
    if (f.number == &S::Effect1Number || f.number == &S::Effect2Number)
        return n >= f.lowest && n <= f.highest
                   ? QString()
                   : QStringLiteral("不在 %1..%2 之内：此输出关闭").arg(f.lowest).arg(f.highest);
    if (f.number == &S::LinkTimeoutMs && n > 0 && EffectiveLinkTimeoutMs(s) != n)
        return QStringLiteral("实际 %1 ms").arg(EffectiveLinkTimeoutMs(s));
    if (!f.defaultMeans.empty() && n <= 0) return QStringLiteral("关闭");
    return {};
}

SettingInForce Describe(const SettingField& f, const MotionSettings& s, const std::string* file) {
    SettingSource source = SettingSource::Given;
    if (file != nullptr)
        source = SettingFromFile(f, IniLookup(*file, f.section, f.key)) ? SettingSource::File
                                                                        : SettingSource::Default;
    return {QString::fromLatin1(f.section.data(), static_cast<qsizetype>(f.section.size())),
            QString::fromLatin1(f.key.data(), static_cast<qsizetype>(f.key.size())),
            QString::fromStdString(SettingText(f, s)), source, Note(f, s)};
}

} // namespace

std::vector<SettingInForce> DescribeSettings(const MotionSettings& s, const std::string* file) {
    std::vector<SettingInForce> out;
    for (const bool used : {true, false})
        for (const SettingField& f : SettingsSchema())
            if (f.used == used) out.push_back(Describe(f, s, file));
    return out;
}

} // namespace kestrel
