// One seat, one name: [SEAT] Name as typed (in UTF-8 or GB18030, with
// whatever a hand edit left in it) is made into one text, and the journal,
// the metrics, the recording and the diagnostics carry that same text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "recording/recording.h"
#include "service/seat_name.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A label value as the metrics text writes it.
std::string Escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Row {
    const char* What;
    std::string Raw;
    std::string Made;
};
// The rows a technician's editor, or a careless copy, leaves in a name.
std::vector<Row> Rows() {
    return {
        {"GB18030", "\xC4\xA3\xC4\xE2\xD7\xF9\xCE\xBB-07", "模拟座位-07"},
        {"UTF-8 kept", "座位-07 ü", "座位-07 ü"},
        {"raw invalid bytes", "seat\xFF-07", "seat\xEF\xBF\xBD-07"},
        {"embedded NUL", std::string("seat\0-07", 8), "seat-07"},
        {"control characters", "\tseat\x1B[31m-07\r\n", "seat[31m-07"},
        {"white space in runs", "seat \t  07", "seat 07"},
        {"direction override", "seat-\u202E70", "seat-70"},
        {"300 characters", std::string(300, 'x'), std::string(SeatNameMaxBytes, 'x')},
        {"300 wide characters, cut between them", Repeat("座", 300), Repeat("座", 16)},
        {"a cut before a space", Repeat("x", 47) + " y", Repeat("x", 47)},
        // Kept as typed; only the metrics escape them, and not past their bound.
        {"quotes and backslashes", Repeat("\"\\", 40), Repeat("\"\\", 24)},
    };
}

TEST(SeatName, IsDecodedAndCleanedOnce) {
    for (const Row& r : Rows())
        EXPECT_EQ(CleanSeatName(r.Raw, "host-1"), r.Made) << r.What;
    // Nothing left: the host name, cleaned the same way; then a fixed one.
    EXPECT_EQ(CleanSeatName("", "host-1"), "host-1");
    EXPECT_EQ(CleanSeatName(std::string("\0\x07 ", 3), "host\x01-1"), "host-1");
    EXPECT_EQ(CleanSeatName("", ""), "localhost");
}

// A console started from a settings file with each row: the diagnostics'
// title, the metrics' seat label, the recording's header and the journal's
// KESTREL_SEAT (made from the same file by the log's own start) agree.
TEST(SeatName, IsTheSameInEveryPlace) {
    const fs::path folder =
        fs::temp_directory_path() / ("kestrel-seat-name-" + std::to_string(::getpid()));
    for (const Row& r : Rows()) {
        fs::remove_all(folder);
        fs::create_directories(folder / "recordings");
        const fs::path ini = folder / "settings.ini";
        std::ofstream(ini, std::ios::binary)
            << "[SEAT]\r\nName=" << r.Raw << "\r\n[METRICS]\r\nTextfileDir=" << folder.string()
            << "\r\n";

        auto timers = std::make_unique<test::VirtualSessionTimers>();
        test::VirtualSessionTimers& t = *timers;
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.SettingsPath = ini.string();
        o.SendOverride = [](std::span<const std::uint8_t>) { return 0; };
        o.Recorder = RecorderOptions{};
        o.Recorder->Folder = (folder / "recordings").string();
        o.Recorder->DrainMs = 5;
        auto session = std::make_unique<ConsoleSession>(std::move(o), std::move(timers));
        QString title;
        QObject::connect(session.get(), &ConsoleSession::snapshotReady,
                         [&](const DiagnosticsSnapshot& s) { title = s.Seat; });
        session->Start();
        t.Advance(200);
        session->RequestSnapshot();
        EXPECT_EQ(session->SeatName(), r.Made) << r.What;
        EXPECT_EQ(title.toStdString(), r.Made) << r.What;
        EXPECT_EQ(SeatNameOf(ReadMotionSettings(ini.string())), r.Made) << r.What;
        session->Shutdown();
        session.reset();

        std::ifstream metrics(folder / "kestrel.prom", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(metrics), {}};
        EXPECT_NE(text.find("kestrel_up{seat=\"" + Escaped(r.Made) + "\"} 0\n"), std::string::npos)
            << r.What << "\n"
            << text;
        int recordings = 0;
        for (const auto& e : fs::directory_iterator(folder / "recordings")) {
            ++recordings;
            std::ifstream in(e.path(), std::ios::binary);
            const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(rec::ReadRecording(file).Head.Seat, r.Made) << r.What;
        }
        EXPECT_EQ(recordings, 1) << r.What;
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace kestrel
