/*
 * Turns a settings struct into rows for display by walking the schema twice and describing one
 * field per step. The value text is taken from the struct, while its source is found by looking
 * the key up again in the file's bytes. The two agree only if the caller passes the same bytes the
 * struct was read from.
 */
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
    if (!f.Used) return QStringLiteral("未使用");
    if (f.Kind == SettingKind::SenderList) {
        const SenderAllowList list = ParseSenderAllowList(s.*f.Text);
        // One admit-all entry outweighs any networks listed beside it, so this is tested before
        // the empty list.
        if (!list.Restricted || !list.AdmitAll.empty()) return QStringLiteral("任何发送方");
        if (list.Networks.empty()) return QStringLiteral("拒绝所有发送方");
        return {};
    }
    if (f.Kind != SettingKind::Integer) return {};
    const std::int32_t n = s.*f.Number;
    // These two fields are recognised by member pointer; a number outside the schema's range turns
    // the output off instead of being clamped.
    if (f.Number == &S::Effect1Number || f.Number == &S::Effect2Number)
        return n >= f.Lowest && n <= f.Highest
                   ? QString()
                   : QStringLiteral("不在 %1..%2 之内：此输出关闭").arg(f.Lowest).arg(f.Highest);
    // A timeout of zero or less skips this and may get the "off" note below.
    if (f.Number == &S::LinkTimeoutMs && n > 0 && EffectiveLinkTimeoutMs(s) != n)
        return QStringLiteral("实际 %1 ms").arg(EffectiveLinkTimeoutMs(s));
    if (!f.DefaultMeans.empty() && n <= 0) return QStringLiteral("关闭");
    return {};
}

SettingInForce Describe(const SettingField& f, const MotionSettings& s, const std::string* file) {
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
    // Two passes put the unused keys last and keep the schema's order within both groups.
    for (const bool used : {true, false})
        for (const SettingField& f : SettingsSchema())
            if (f.Used == used) out.push_back(Describe(f, s, file));
    return out;
}

} // namespace kestrel
