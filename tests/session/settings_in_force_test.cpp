/*
 * Checks the list of settings the diagnostics show: which keys appear and in what order, where
 * each value came from, and the note on what the console makes of it. The first tests call
 * DescribeSettings directly with a MotionSettings and, where the source matters, the text of a
 * file. The last two run a whole session on virtual timers and read its log through a message
 * handler. That log is shared between them, so each clears it first and puts the previous handler
 * back before checking.
 */
#include <QStringList>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/ini_reader.h"
#include "session/console_session.h"
#include "session/settings_in_force.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

// Finds the first row with this key, whatever its section. A missing key fails the test but
// returns an empty row, so the remaining checks still run. The reference points into rows and is
// good only while that vector lives.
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
    // With no file text every row counts as given by the caller, not as a default.
    const std::vector<SettingInForce> rows = DescribeSettings(MotionSettings{}, nullptr);
    QStringList keys;
    for (const SettingInForce& r : rows) {
        keys << r.Section + u'/' + r.Key;
        EXPECT_EQ(r.Source, SettingSource::Given);
    }
    // Joined into one string, so a missing, extra or misplaced key fails alike. The RemoteNET keys
    // come last as the unused ones.
    EXPECT_EQ(keys.join(u' '),
              "LocalNET/LocalPort LocalNET/AllowedSenders PULSES/MaxSum PULSES/MinSum "
              "RUNTIME/FULLTIME MBOXEFFECT/EFFECT1BIT MBOXEFFECT/EFFECT2BIT SAFETY/LinkTimeoutMs "
              "SAFETY/MaxStepPulses RECORDER/Folder RECORDER/KeepMegabytes SEAT/Name "
              "METRICS/TextfileDir REMOTE/ListenAddress REMOTE/Port REMOTE/TokenFile "
              "REMOTE/CertificateFile REMOTE/KeyFile REMOTE/AllowRemoteStart RemoteNET/RemoteIP "
              "RemoteNET/RemotePort");
}

// An empty note means the value is used as it stands. The cases sit on both sides of a rule:
// effect number 12 is the last valid output and 13 switches it off; a timeout of 40 is raised to
// 100 ms, -1 turns it off and 500 stands. An empty sender list admits everyone, but one holding
// only a comma refuses everyone.
TEST(SettingsInForce, NotesWhatTheConsoleMakesOfAValue) {
    const struct {
        const char* Key;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        void (*Set)(MotionSettings&);
        const char* Note;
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
        {"LinkTimeoutMs", [](MotionSettings& s) { s.MotionTimeoutMs = 40; }, "实际 100 ms"},
        {"LinkTimeoutMs", [](MotionSettings& s) { s.MotionTimeoutMs = -1; }, "关闭"},
        {"LinkTimeoutMs", [](MotionSettings& s) { s.MotionTimeoutMs = 500; }, ""},
        {"MaxStepPulses", [](MotionSettings& s) { s.MaxStepPulses = 0; }, "关闭"},
        {"MaxStepPulses", [](MotionSettings& s) { s.MaxStepPulses = 1000; }, ""},
        {"LocalPort", [](MotionSettings& s) { s.LocalPort = 70000; }, ""},
        {"RemoteIP", [](MotionSettings&) {}, "未使用"},
    };
    for (const auto& c : cases) {
        MotionSettings s;
        c.Set(s);
        EXPECT_EQ(Row(DescribeSettings(s, nullptr), c.Key).Note, QString::fromUtf8(c.Note))
            << c.Key;
    }
}

TEST(SettingsInForce, SourceFollowsTheFile) {
    // The text covers the ways a key can stand in a file: a section in another letter case, a
    // number, an empty number, an empty text and an unreadable number. LocalPort is left out, to
    // show a default.
    const std::string file =
        "[pulses]\nMaxSum=30000\nMinSum=\n[LocalNET]\nAllowedSenders=\n[RUNTIME]\nFULLTIME=x\n";
    MotionSettings s;
    // The settings are filled by hand because the text decides only the source here; the values
    // shown come from this struct.
    s.StrokeTop = 30000;
    s.FullTimeMs = 0;
    const std::vector<SettingInForce> rows = DescribeSettings(s, &file);
    EXPECT_EQ(Row(rows, "MaxSum").Source, SettingSource::File);
    EXPECT_EQ(Row(rows, "MaxSum").Value, QStringLiteral("30000"));
    EXPECT_EQ(Row(rows, "MinSum").Source, SettingSource::Default);      // an empty number
    EXPECT_EQ(Row(rows, "AllowedSenders").Source, SettingSource::File); // an empty text
    // An unreadable number still counts as coming from the file, unlike the empty one above.
    EXPECT_EQ(Row(rows, "FULLTIME").Source, SettingSource::File);
    EXPECT_EQ(Row(rows, "FULLTIME").Value, QStringLiteral("0"));
    EXPECT_EQ(Row(rows, "LocalPort").Source, SettingSource::Default);
}

QStringList logged;
// Keeps warnings and errors only, each as category, bar and text, so a test can check the category
// too.
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtWarningMsg)
        logged << QString::fromUtf8(context.category) + u'|' + text;
}

// A settings file beyond 64 MiB is no settings file: the console says so
// as an error and runs with every default, not with the file's start. The
// file is sparse; only its first line is written.
TEST(SettingsInForce, AnOversizedFileIsRefusedWhole) {
    namespace fs = std::filesystem;
    // The process number keeps test runs going on at the same time out of each other's file.
    const fs::path path =
        fs::temp_directory_path() / ("kestrel_session_big_" + std::to_string(::getpid()) + ".ini");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // file is resized. Both values differ from the defaults and would show if the start were read.
    std::ofstream(path) << "[PULSES]\nMaxSum=123\n[LocalNET]\nAllowedSenders=1.2.3.4/0\n";
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(path, MaxIniFileBytes + 1);
    logged.clear();
    // Installed before the session is built, so that messages logged during construction are
    // caught as well.
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    // No settings are handed in, so the session has to take them from the path.
    ConsoleSession session({path.string(), false, std::nullopt},
                           std::make_unique<test::VirtualSessionTimers>());
    session.Start();
    std::optional<DiagnosticsSnapshot> got;
    QObject::connect(&session, &ConsoleSession::snapshotReady,
                     [&](const DiagnosticsSnapshot& d) { got = d; });
    session.RequestSnapshot();
    session.Shutdown();
    // The handler is restored and the file removed before the first ASSERT, which would leave the
    // test early and skip both.
    qInstallMessageHandler(previous);
    fs::remove(path);

    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged[0], QString::fromStdString("kestrel.core|settings file " + path.string() +
                                                " is larger than 64 MiB: none of it is read, "
                                                "every setting takes its default"));
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->SettingsFileRead);
    // The default top of the stroke, not the 123 in the file's first lines.
    EXPECT_EQ(got->StrokeTop, 20000);
    for (const SettingInForce& r : got->Settings)
        EXPECT_EQ(r.Source, SettingSource::Default) << r.Key.toStdString();
}

// An entry that admits every address is named at start, not taken silently.
TEST(SettingsInForce, AnEntryOfEveryoneIsLogged) {
    MotionSettings s;
    // A prefix of zero bits compares nothing, so the second entry matches every address even
    // though it spells out one.
    s.AllowedSenders = "127.0.0.1, 10.0.0.1/0";
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    ConsoleSession session({{}, false, s}, std::make_unique<test::VirtualSessionTimers>());
    session.Start();
    session.Shutdown();
    qInstallMessageHandler(previous);
    // Looks for the line anywhere in the log, so other warnings do not fail the test.
    EXPECT_TRUE(logged.contains(
        QStringLiteral("kestrel.net|AllowedSenders: \"10.0.0.1/0\" admits every sender")))
        << logged.join(u'\n').toStdString();
}

} // namespace
} // namespace kestrel
