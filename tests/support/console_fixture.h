#pragma once
// The console window over a session whose world is replaced: timers on a
// virtual clock, frames recorded instead of sent, message boxes recorded
// instead of shown, no endpoints opened. Files come from a temporary folder.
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

#include "app/console_files.h"
#include "app/game_launcher.h"
#include "support/fake_port.h"
#include "support/virtual_session_timers.h"
#include "ui/console_window.h"

namespace kestrel::test {

struct Message {
    QString Text;
    QString Caption;
};

using AdjustOptions = std::function<void(ConsoleSession::Options&)>;

// Starts a session off the network on virtual timers, unless `adjust`
// changes that; the window under test keeps it alive.
struct OfflineSession {
    VirtualSessionTimers* Timers;
    std::unique_ptr<ConsoleSession> Session;
    static OfflineSession Make(const std::string& settingsPath, const AdjustOptions& adjust = {}) {
        auto timers = std::make_unique<VirtualSessionTimers>();
        VirtualSessionTimers* raw = timers.get();
        ConsoleSession::Options options{settingsPath, false, {}};
        if (adjust) adjust(options);
        return {raw, std::make_unique<ConsoleSession>(std::move(options), std::move(timers))};
    }
};

class ConsoleUnderTest : public ConsoleWindow {
  public:
    explicit ConsoleUnderTest(const ConsoleFiles& files, const AdjustOptions& adjust = {})
        : ConsoleUnderTest(OfflineSession::Make(files.Settings, adjust), files, 0) {}

    std::vector<SentFrame> Sent;
    std::vector<Message> Messages;
    int EndpointOpenings = 0;
    std::function<void()> OnOpenEndpoints;

    const Controller& Ctl() const { return Session().Control(); }
    bool TimerRunning(int id) const { return timers_->Timers.Running(id); }
    int TimerPeriod(int id) const { return timers_->Timers.Period(id); }
    std::int64_t NowMs() const { return timers_->Timers.NowMs; }
    void Advance(std::int64_t ms) { timers_->Advance(ms); }
    // Changes a copy of the current inputs, hands it to the session, then shows the same values in
    // the window, so that the two agree.
    void SetInputs(const std::function<void(MotionInputs&)>& change) {
        MotionInputs in = Ctl().Inputs();
        change(in);
        Session().SetInputs(in);
        ShowInputs(in);
    }

  protected:
    void ShowMessage(const QString& text, const QString& caption, bool) override {
        Messages.push_back({text, caption});
    }

  private:
    // The base class is handed the session before session_ takes it over. Moving the unique_ptr
    // leaves the session at the same address, so a reference to it still holds.
    ConsoleUnderTest(OfflineSession offline, const ConsoleFiles& files, int)
        : ConsoleWindow(*offline.Session, files.Background), timers_(offline.Timers),
          session_(std::move(offline.Session)),
          Games(QCoreApplication::applicationDirPath(), QDir::currentPath()) {
        Games.Load(files.Catalogue);
        ConnectGameList(*this, Games);
        connect(session_.get(), &ConsoleSession::frameSent, this, [this](const QByteArray& f, int) {
            Sent.push_back({NowMs(), {f.begin(), f.end()}});
        });
        // The endpoints open right after the settings are in force.
        connect(session_.get(), &ConsoleSession::settingsLoaded, this, [this] {
            // Nothing is opened here: the counter and the hook only mark the moment.
            ++EndpointOpenings;
            if (OnOpenEndpoints) OnOpenEndpoints();
        });
    }

    VirtualSessionTimers* timers_;
    std::unique_ptr<ConsoleSession> session_;

  public:
    GameLauncher Games;
};

inline void WriteFile(const QString& path, const std::string& bytes) {
    QFile f(path);
    // A failed assertion returns from this helper only; the caller carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

class ConsoleTest : public ::testing::Test {
  protected:
    QTemporaryDir folder_;
    std::string catalogue_ = "[GAME]\nGameSum=2\n[GAME1]\nGameName=Zeta\nGamePath=\n"
                             "[GAME2]\nGameName=Alpha\nGamePath=\n";
    std::string settings_ = "[PULSES]\nMaxSum=20000\nMinSum=0\n";
    bool withBackground_ = true;
    AdjustOptions sessionOptions_; // the session's options, where a test needs others
    // Declared after folder_, so the window is destroyed before the folder is removed.
    std::unique_ptr<ConsoleUnderTest> dlg_;

    QString Path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)); }

    ConsoleFiles Files() const {
        return {Path("GameInfo.ini").toStdString(), Path("NetandMotorconfig.ini").toStdString(),
                Path("Black.bmp")};
    }

    // Writes the files and runs the window's initialisation.
    void Start() {
        ASSERT_TRUE(folder_.isValid());
        WriteFile(Path("GameInfo.ini"), catalogue_);
        WriteFile(Path("NetandMotorconfig.ini"), settings_);
        if (withBackground_) {
            QImage tile(8, 8, QImage::Format_RGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    tile.setPixel(x, y, qRgb(20 + x, 30 + y, 40));
            ASSERT_TRUE(tile.save(Path("Black.bmp"), "BMP"));
        }
        dlg_ = std::make_unique<ConsoleUnderTest>(Files(), sessionOptions_);
        dlg_->Initialise();
    }

    // Null if the control is not a QLineEdit.
    QLineEdit* Box(int id) const { return qobject_cast<QLineEdit*>(dlg_->Control(id)); }
    template <typename W> W* ControlAs(int id) const { return qobject_cast<W*>(dlg_->Control(id)); }
};

} // namespace kestrel::test
