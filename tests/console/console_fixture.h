/*
 * Lets a test run the console window and look at what it would have sent, shown or opened.
 * ConsoleTest::Start writes the files, builds a ConsoleUnderTest and initialises it, so catalogue,
 * settings and withBackground must be changed before that call. Afterwards virtual time moves only
 * through Advance, which passes due timers to the controller; frames it sends are kept with the
 * virtual time of sending.
 */
#pragma once
// The console window with its world replaced: timers on a virtual clock,
// frames recorded instead of sent, message boxes recorded instead of shown,
// no endpoints opened. Files come from a temporary folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/kestrel_dlg.h"
#include "support/fake_port.h"

namespace kestrel::test {

struct Message {
    QString text;
    QString caption;
};

class ConsoleUnderTest : public CKestrelDlg {
public:
    using CKestrelDlg::CKestrelDlg;

    VirtualTimers timers;
    // A reference to the clock inside timers, not a copy, so frames get the time that Advance has
    // reached.
    std::int64_t& nowMs = timers.nowMs;
    std::vector<SentFrame> sent;
    std::vector<Message> messages;
    int endpointOpenings = 0;
    // Optional hook, empty unless a test sets it, hence the check before the call.
    std::function<void()> onOpenEndpoints;

    void StartTimer(int id, int periodMs) override { timers.Start(id, periodMs); }
    void StopTimer(int id) override { timers.Stop(id); }
    void SendToController(std::span<const std::uint8_t> b) override {
        // The bytes are copied because a span only borrows the caller's buffer.
        sent.push_back({nowMs, {b.begin(), b.end()}});
    }
    bool TimerRunning(int id) const { return timers.Running(id); }
    int TimerPeriod(int id) const { return timers.Period(id); }
    void Advance(std::int64_t ms) {
        timers.Advance(ms, [this](int id) { controller.OnTimer(id); });
    }

protected:
    void ShowMessage(const QString& text, const QString& caption, bool) override {
        messages.push_back({text, caption});
    }
    void OpenEndpoints() override {
        ++endpointOpenings;
        if (onOpenEndpoints) onOpenEndpoints();
    }
};

inline void WriteFile(const QString& path, const std::string& bytes) {
    QFile f(path);
    // A failed assertion leaves only this function; the caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

class ConsoleTest : public ::testing::Test {
protected:
    // Declared before dlg, so the window is destroyed first and the folder after it.
    QTemporaryDir folder;
    std::string catalogue = "[GAME]\nGameSum=2\n[GAME1]\nGameName=Zeta\nGamePath=\n"
                            "[GAME2]\nGameName=Alpha\nGamePath=\n";
    std::string settings = "[PULSES]\nMaxSum=20000\nMinSum=0\n";
    bool withBackground = true;
    std::unique_ptr<ConsoleUnderTest> dlg;

    QString Path(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }

    ConsoleFiles Files() const {
        return {Path("GameInfo.ini").toStdString(), Path("NetandMotorconfig.ini").toStdString(),
                Path("Black.bmp")};
    }

    // Writes the files and runs the window's initialisation.
    void Start() {
        ASSERT_TRUE(folder.isValid());
        WriteFile(Path("GameInfo.ini"), catalogue);
        WriteFile(Path("NetandMotorconfig.ini"), settings);
        if (withBackground) {
            // Every pixel of the tile has its own colour, (3, 6) being qRgb(23, 36, 40), so a
            // picture of the window shows where a tile begins.
            QImage tile(8, 8, QImage::Format_RGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) tile.setPixel(x, y, qRgb(20 + x, 30 + y, 40));
            ASSERT_TRUE(tile.save(Path("Black.bmp"), "BMP"));
        }
        dlg = std::make_unique<ConsoleUnderTest>(Files());
        dlg->OnInitDialog();
    }

    QLineEdit* Box(int id) const { return qobject_cast<QLineEdit*>(dlg->Control(id)); }
    template <typename W>
    W* ControlAs(int id) const {
        // Gives null when the control is of another type than W.
        return qobject_cast<W*>(dlg->Control(id));
    }
};

} // namespace kestrel::test
