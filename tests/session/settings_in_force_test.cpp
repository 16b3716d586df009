#include <QStringList>
#include <gtest/gtest.h>

#include <string>

#include "session/settings_in_force.h"

namespace kestrel {
namespace {

const SettingInForce& Row(const std::vector<SettingInForce>& rows, const char* key) {
    for (const SettingInForce& r : rows)
        if (r.Key == QLatin1String(key)) return r;
    ADD_FAILURE() << "no row for " << key;
    static const SettingInForce none;
    return none;
}

// Every key the console reads, the ones it uses first, as the diagnostics
// window lists them.
TEST(SettingsInForce, ListsEveryKeyTheUsedOnesFirst) {
    const std::vector<SettingInForce> rows = DescribeSettings(MotionSettings{}, nullptr);
    QStringList keys;
    for (const SettingInForce& r : rows) {
        keys << r.Section + u'/' + r.Key;
        EXPECT_EQ(r.Source, SettingSource::Given);
    }
    EXPECT_EQ(keys.join(u' '),
              "LocalNET/LocalPort LocalNET/AllowedSenders PULSES/MaxSum PULSES/MinSum "
              "RUNTIME/FULLTIME MBOXEFFECT/EFFECT1BIT MBOXEFFECT/EFFECT2BIT SAFETY/LinkTimeoutMs "
              "SAFETY/MaxStepPulses RemoteNET/RemoteIP RemoteNET/RemotePort");
}

TEST(SettingsInForce, NotesWhatTheConsoleMakesOfAValue) {
    const struct {
        const char* key;
        void (*set)(MotionSettings&);
        const char* note;
    } cases[] = {
        {"AllowedSenders", [](MotionSettings& s) { s.AllowedSenders = ""; }, "任何发送方"},
        {"AllowedSenders", [](MotionSettings& s) { s.AllowedSenders = "127.0.0.1"; }, ""},
        {"AllowedSenders", [](MotionSettings& s) { s.AllowedSenders = "1.2.3.4/0"; }, "任何发送方"},
        {"AllowedSenders", [](MotionSettings& s) { s.AllowedSenders = " , "; }, "拒绝所有发送方"},
        {"AllowedSenders", [](MotionSettings& s) { s.AllowedSenders = "010.0.0.1"; },
         "拒绝所有发送方"},
        {"EFFECT1BIT", [](MotionSettings& s) { s.Effect1Number = 13; },
         "不在 1..12 之内：此输出关闭"},
        {"EFFECT2BIT", [](MotionSettings& s) { s.Effect2Number = 12; }, ""},
        {"LinkTimeoutMs", [](MotionSettings& s) { s.LinkTimeoutMs = 40; }, "实际 100 ms"},
        {"LinkTimeoutMs", [](MotionSettings& s) { s.LinkTimeoutMs = -1; }, "关闭"},
        {"LinkTimeoutMs", [](MotionSettings& s) { s.LinkTimeoutMs = 500; }, ""},
        {"MaxStepPulses", [](MotionSettings& s) { s.MaxStepPulses = 0; }, "关闭"},
        {"MaxStepPulses", [](MotionSettings& s) { s.MaxStepPulses = 1000; }, ""},
        {"LocalPort", [](MotionSettings& s) { s.LocalPort = 70000; }, ""},
        {"RemoteIP", [](MotionSettings&) {}, "未使用"},
    };
    for (const auto& c : cases) {
        MotionSettings s;
        c.set(s);
        EXPECT_EQ(Row(DescribeSettings(s, nullptr), c.key).Note, QString::fromUtf8(c.note))
            << c.key;
    }
}

TEST(SettingsInForce, SourceFollowsTheFile) {
    const std::string file =
        "[pulses]\nMaxSum=30000\nMinSum=\n[LocalNET]\nAllowedSenders=\n[RUNTIME]\nFULLTIME=x\n";
    MotionSettings s;
    s.StrokeTop = 30000;
    s.FullTimeMs = 0;
    const std::vector<SettingInForce> rows = DescribeSettings(s, &file);
    EXPECT_EQ(Row(rows, "MaxSum").Source, SettingSource::File);
    EXPECT_EQ(Row(rows, "MaxSum").Value, QStringLiteral("30000"));
    EXPECT_EQ(Row(rows, "MinSum").Source, SettingSource::Default);      // an empty number
    EXPECT_EQ(Row(rows, "AllowedSenders").Source, SettingSource::File); // an empty text
    EXPECT_EQ(Row(rows, "FULLTIME").Source, SettingSource::File);
    EXPECT_EQ(Row(rows, "FULLTIME").Value, QStringLiteral("0"));
    EXPECT_EQ(Row(rows, "LocalPort").Source, SettingSource::Default);
}

} // namespace
} // namespace kestrel
