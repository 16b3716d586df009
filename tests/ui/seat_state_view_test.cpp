// The seat-state panel of the main window: every activity, every reason
// frames may not reach the controller and every fault line, in its words
// and its colour, whole and inside the panel at the designed size; and that
// it keeps telling what the seat does while games write the status line.
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QStyle>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/console_fixture.h"
#include "ui/dialog_template.h"
#include "ui/seat_state_view.h"

namespace kestrel::test {
namespace {

// Checks the panel by two routes. Some tests build a SeatState by hand and pass it through Show,
// so a line's wording, colour and place follow from known fields; others run the session itself
// with Advance and datagrams and read what the panel made of it. ExpectLine judges a line by its
// index, where 0 is the seat, 1 the controller and later indices the faults, while ExpectFits
// judges geometry. Geometry means something only after StartShown, and settings_, sessionOptions_
// and catalogue_ are filled in before the window is started.
class SeatPanel : public ConsoleTest {
  protected:
    SeatStateView* View() const { return dlg_->SeatView(); }

    // Waits until the window is really on screen, because sizes and positions are not settled
    // before that. The ASSERT leaves this helper alone on failure; the calling test runs on.
    void StartShown() {
        Start();
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    }

    // The state shown, its lines laid out as the window shows them.
    void Show(const SeatState& s) {
        dlg_->ShowSeatState(s);
        // Lays the panel out at once. Otherwise Qt would wait for the event loop, and the geometry
        // checks would measure the labels of the previous state.
        View()->layout()->activate();
    }

    // Every line whole: inside the panel, tall enough for all its wrapped
    // rows, and the panel inside the window, clear of every other control.
    void ExpectFits(const char* what) {
        SCOPED_TRACE(what);
        SeatStateView* v = View();
        EXPECT_TRUE(dlg_->rect().contains(v->geometry()));
        EXPECT_LE(v->ContentHeight(), v->height());
        for (QLabel* l : v->Lines()) {
            SCOPED_TRACE(l->text().toStdString());
            EXPECT_TRUE(v->contentsRect().contains(l->geometry()));
            // heightForWidth gives the height the text needs when wrapped at the label's present
            // width, so a label less tall than that would lose its last row.
            EXPECT_GE(l->height(), l->heightForWidth(l->width()));
            EXPECT_TRUE(l->isVisibleTo(v));
        }
        // Direct children only: the panel's own labels lie inside it, in its coordinates and not
        // the window's, and would be reported as overlaps.
        for (QWidget* w : dlg_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w == v || !w->isVisibleTo(dlg_.get())) continue;
            EXPECT_FALSE(w->geometry().intersects(v->geometry())) << w->objectName().toStdString();
        }
    }

    void ExpectLine(std::size_t index, const char* text, Severity level) {
        const std::vector<QLabel*> lines = View()->Lines();
        // Checked before indexing, so a line that is absent fails with its expected text instead
        // of reading past the end of the vector.
        ASSERT_LT(index, lines.size()) << text;
        QLabel* l = lines[index];
        EXPECT_EQ(l->text(), QString::fromUtf8(text));
        // Indexed by the numeric value of Severity, so the order here must follow the enumerators:
        // good is 0, caution 1, fault 2. Reordering the enum without this array breaks the
        // property check.
        const char* names[] = {"good", "caution", "fault"};
        EXPECT_EQ(l->property("severity").toString(),
                  QString::fromLatin1(names[static_cast<int>(level)]))
            << text;
        EXPECT_EQ(l->palette().color(QPalette::WindowText), SeverityColour(level)) << text;
        EXPECT_TRUE(l->font().bold()) << text;
    }
};

// Runs a table of activities against the first line. The loop covers just what the table lists, so
// a new SeatActivity needs its own row here.
TEST_F(SeatPanel, EveryActivityInWordsAndColourAtTheHeadlineSize) {
    StartShown();
    struct Row {
        SeatActivity Activity;
        const char* Text;
        Severity Level;
    } rows[] = {
        {SeatActivity::Idle, "平台：未准备，游戏不能移动", Severity::Caution},
        {SeatActivity::Preparing, "平台：正在中位准备", Severity::Caution},
        {SeatActivity::Ready, "平台：已就绪，等待游戏", Severity::Good},
        {SeatActivity::GameMoving, "平台：游戏运动中", Severity::Good},
        {SeatActivity::Parked, "平台：游戏无信号，停在中位", Severity::Caution},
        {SeatActivity::Rising, "平台：正在升到高位", Severity::Caution},
        {SeatActivity::Lowering, "平台：正在回到低位", Severity::Caution},
        {SeatActivity::FallingAfterUncleanEnd, "平台：异常退出后正在下降", Severity::Fault},
        {SeatActivity::SelfTest, "平台：自测中", Severity::Caution},
        {SeatActivity::EmergencyStop, "平台：急停", Severity::Fault},
        {SeatActivity::StrokeRefused, "平台：行程设置错误，拒绝运动", Severity::Fault},
    };
    for (const Row& r : rows) {
        SeatState s;
        s.Activity = r.Activity;
        // Held constant so that the second line stays the same and any difference between rows
        // comes from the activity.
        s.Delivery = FrameDelivery::Reaching;
        Show(s);
        ExpectLine(0, r.Text, r.Level);
        ExpectLine(1, "控制器：帧正常发出", Severity::Good);
        // Two headlines and nothing more: a state with no fault set must not add a line.
        EXPECT_EQ(View()->Lines().size(), 2u);
        // One row each, in the headline font: readable from the chair.
        QLabel* headline = View()->Lines()[0];
        EXPECT_EQ(headline->font(), dlg_->Fonts()->Seat) << r.Text;
        // Stricter than ExpectFits, which would accept a headline wrapped onto two rows as long as
        // the label were tall enough.
        EXPECT_LE(headline->fontMetrics().horizontalAdvance(headline->text()), headline->width())
            << r.Text;
        ExpectFits(r.Text);
    }
}

// A detail appears in full-width brackets after the reason: NoCarrier with "kveth0" must read
// "控制器：无载波（kveth0）". Rows with an empty detail expect no brackets at all.
TEST_F(SeatPanel, WhyFramesDoNotReachTheControllerWithTheSystemsOwnWords) {
    StartShown();
    // Copied into a string because strerror may reuse its buffer on the next call. Asking the
    // system for the words, here and in the rows, keeps the test independent of the C library's
    // wording and language.
    const std::string unreachable = std::strerror(ENETUNREACH);
    struct Row {
        FrameDelivery Delivery;
        std::string Detail;
        std::string Text;
        Severity Level;
    } rows[] = {
        {FrameDelivery::NotYet, "", "控制器：尚未发送", Severity::Caution},
        {FrameDelivery::Reaching, "", "控制器：帧正常发出", Severity::Good},
        {FrameDelivery::NoCarrier, "kveth0", "控制器：无载波（kveth0）", Severity::Fault},
        {FrameDelivery::InterfaceDown, "enp0s31f6", "控制器：网口已关闭（enp0s31f6）",
         Severity::Fault},
        {FrameDelivery::NoAddress, "", "控制器：本机无 192.168.15.x 地址", Severity::Fault},
        {FrameDelivery::Unreachable, unreachable, "控制器：不可达（" + unreachable + "）",
         Severity::Fault},
        {FrameDelivery::NoEndpoint, std::strerror(EADDRINUSE),
         std::string("控制器：端口未打开（") + std::strerror(EADDRINUSE) + "）", Severity::Fault},
    };
    for (const Row& r : rows) {
        SeatState s;
        s.Activity = SeatActivity::GameMoving;
        s.Delivery = r.Delivery;
        s.DeliveryDetail = r.Detail;
        Show(s);
        ExpectLine(1, r.Text.c_str(), r.Level);
        // A long system message in the second line alone must not push the panel into its smaller
        // layout.
        EXPECT_FALSE(View()->Compact()) << r.Text;
        ExpectFits(r.Text.c_str());
    }
}

// Goes through three stages from the same base state s: each fault alone gives 2 + 1 = 3 lines,
// all together 2 + 3 = 5, and s again gives 2.
TEST_F(SeatPanel, FaultLinesComeAndGoAndAllAtOnceStillFit) {
    StartShown();
    SeatState s;
    s.Activity = SeatActivity::Ready;
    s.Delivery = FrameDelivery::NoCarrier;
    s.DeliveryDetail = "kveth0";
    const std::string busy = std::string("UDP 10000: ") + std::strerror(EADDRINUSE);
    const std::string noSpace = std::strerror(ENOSPC);
    const std::string folder =
        "/var/lib/kestrel/state/memory.tmp: " + std::string(std::strerror(EACCES));
    struct Row {
        const char* What;
        // A plain function pointer, so the lambdas capture nothing and receive the detail as an
        // argument. That lets the same setter serve a single fault and the state with all of them.
        void (*Set)(SeatState&, const std::string&);
        std::string Detail;
        std::string Text;
        Severity Level;
    } rows[] = {
        {"game port",
         [](SeatState& t, const std::string& d) { t.GamePortClosed = true, t.GamePortDetail = d; },
         busy, "游戏无法连到本机：" + busy, Severity::Fault},
        {"recorder",
         [](SeatState& t, const std::string& d) { t.RecorderFailing = true, t.RecorderDetail = d; },
         noSpace, "黑匣子未在记录：" + noSpace, Severity::Caution},
        {"state folder",
         [](SeatState& t, const std::string& d) {
             t.StateMemoryFailing = true, t.StateMemoryDetail = d;
         },
         folder, "状态文件夹无法写入：" + folder, Severity::Caution},
    };
    for (const Row& r : rows) {
        // A fresh copy for each row, so that the fault of one row does not carry over and raise
        // the line count of the next.
        SeatState one = s;
        r.Set(one, r.Detail);
        Show(one);
        ASSERT_EQ(View()->Lines().size(), 3u) << r.What;
        ExpectLine(2, r.Text.c_str(), r.Level);
        EXPECT_FALSE(View()->Compact()) << r.What << ": one fault keeps the large headlines";
        ExpectFits(r.What);
    }
    // Everything wrong at once, with the longest words: smaller, all there.
    SeatState all = s;
    // Replaces the base state's NoCarrier, so the second line carries a system message too while
    // the three faults are present.
    all.Delivery = FrameDelivery::Unreachable;
    all.DeliveryDetail = std::strerror(ENETUNREACH);
    for (const Row& r : rows)
        r.Set(all, r.Detail);
    Show(all);
    ASSERT_EQ(View()->Lines().size(), 5u);
    for (std::size_t i = 0; i < 3; ++i)
        ExpectLine(2 + i, rows[i].Text.c_str(), rows[i].Level);
    ExpectFits("all faults");
    // And back: the lines go, the large headlines return.
    Show(s);
    // Shows that the smaller layout is worked out from the current state and does not stick once
    // the faults are gone.
    EXPECT_EQ(View()->Lines().size(), 2u);
    EXPECT_FALSE(View()->Compact());
    EXPECT_EQ(View()->Lines()[0]->font(), dlg_->Fonts()->Seat);
}

// An open interlock names its input in red under the two headlines, and a
// refused command says why beneath it; with the other faults too, every word
// still fits.
TEST_F(SeatPanel, AnOpenInterlockAndARefusalNameTheInput) {
    StartShown();
    SeatState s;
    s.Activity = SeatActivity::Lowering;
    s.Delivery = FrameDelivery::Reaching;
    // Switches the interlock lines on; the last step of this test clears it and expects them to
    // vanish.
    s.InterlocksWatched = true;
    const struct {
        InterlockCause Cause;
        const char* Hold;
        const char* Refused;
    } causes[] = {
        {InterlockCause::Restraint, "安全联锁：安全带未扣好，禁止运动", "操作被拒绝：安全带未扣好"},
        {InterlockCause::Gate, "安全联锁：门未关，禁止运动", "操作被拒绝：门未关"},
        {InterlockCause::Occupancy, "安全联锁：座椅无人，禁止运动", "操作被拒绝：座椅无人"},
        {InterlockCause::LocalStop, "安全联锁：本地急停，禁止运动", "操作被拒绝：本地急停"},
        {InterlockCause::ModuleLost, "安全联锁：安全模块断开，禁止运动",
         "操作被拒绝：安全模块断开"},
    };
    for (const auto& c : causes) {
        SeatState one = s;
        one.InterlockHold = c.Cause;
        Show(one);
        ASSERT_EQ(View()->Lines().size(), 3u) << c.Hold;
        ExpectLine(2, c.Hold, Severity::Fault);
        // The hold stays set from the step before, so the refusal comes as a fourth line, at index
        // 3, and does not replace the hold.
        one.InterlockRefused = c.Cause;
        Show(one);
        ASSERT_EQ(View()->Lines().size(), 4u) << c.Refused;
        ExpectLine(3, c.Refused, Severity::Fault);
        ExpectFits(c.Hold);
    }
    SeatState all = s;
    all.InterlockHold = InterlockCause::ModuleLost;
    all.InterlockRefused = InterlockCause::ModuleLost;
    all.GamePortClosed = true;
    all.GamePortDetail = std::string("UDP 10000: ") + std::strerror(EADDRINUSE);
    all.RecorderFailing = true;
    all.RecorderDetail = std::strerror(ENOSPC);
    Show(all);
    // Two headlines, the hold, the refusal, the game port and the recorder: 2 + 2 + 2 = 6.
    EXPECT_EQ(View()->Lines().size(), 6u);
    ExpectFits("interlocks and faults at once");
    // Without the section there is nothing to say, whatever the fields hold.
    SeatState off = all;
    off.InterlocksWatched = false;
    Show(off);
    // The six lines less the hold and the refusal, whose causes are still set in the copied state.
    EXPECT_EQ(View()->Lines().size(), 4u);
}

// Another program holds the game port: the box says so at start, as it
// always has, and then the panel keeps saying that games cannot reach the
// console and why, through time and whatever else happens.
TEST_F(SeatPanel, ABusyGamePortIsABoxAndThenALastingLine) {
    // Must stay in scope to the end of the test, since its destructor would release the port.
    QUdpSocket squatter;
    // Port 0 lets the system pick a free port, so the test does not depend on which ports the
    // machine has in use. DontShareAddress keeps other sockets from binding to the same one.
    ASSERT_TRUE(squatter.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    const std::string port = std::to_string(squatter.localPort());
    // Points the console at the port just taken, so opening its own endpoint has to fail. This has
    // to be in place before StartShown.
    settings_ = "[LocalNET]\nLocalPort=" + port + "\n[PULSES]\nMaxSum=20000\nMinSum=0\n";
    sessionOptions_ = [](ConsoleSession::Options& o) {
        o.OpenEndpoints = true;
        o.WatchCarrier = false;
        // The frames stay in the test: nothing leaves for a controller.
        o.SendOverride = [](std::span<const std::uint8_t>) { return 0; };
    };
    StartShown();
    // Fatal, because front() on an empty container is undefined.
    ASSERT_FALSE(dlg_->Messages.empty());
    EXPECT_EQ(dlg_->Messages.front().Text, QStringLiteral("Orvane Socket Error!"));
    EXPECT_EQ(dlg_->Messages.front().Caption, QStringLiteral("Velora Notice"));
    EXPECT_FALSE(dlg_->Session().CommandEndpoint().IsOpen());

    const std::string line = "游戏无法连到本机：UDP " + port + ": " + std::strerror(EADDRINUSE);
    const auto expectLine = [&](const char* when) {
        SCOPED_TRACE(when);
        QCoreApplication::processEvents(); // the layout pass the event loop runs
        ASSERT_EQ(View()->Lines().size(), 3u);
        ExpectLine(2, line.c_str(), Severity::Fault);
        ExpectFits(when);
    };
    dlg_->Advance(100);
    expectLine("at start");
    dlg_->Advance(10'000);
    expectLine("10 s later");
    const std::string_view text = "a1999b0200c1300d0400e0500f1600";
    // Hands the message straight to the session, as the endpoint is not open to receive it. A
    // message handled this way must not clear the line about the closed port.
    dlg_->Session().OnCommandDatagram(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {0x7F000001, 5000});
    dlg_->Advance(100);
    expectLine("after a game's message");
}

TEST_F(SeatPanel, TellsWhatTheSeatDoesWhileAGameWritesTheStatusLine) {
    // The window is not shown: this test compares texts and states, not geometry.
    Start();
    auto* status = ControlAs<QLabel>(ctl::Status);
    // Plays a game for ms of console time, one message and then a 20 ms step: game(500) sends 25
    // messages, game(1000) sends 50.
    const auto game = [this](std::int64_t ms) {
        const std::string_view text = "a1999b0200c1300d0400e0500f1600";
        for (std::int64_t t = 0; t < ms; t += 20) {
            dlg_->Session().OnCommandDatagram(
                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                {0x7F000001, 5000});
            dlg_->Advance(20);
        }
    };
    const auto platform = [this] { return View()->Lines()[0]->text().toStdString(); };
    dlg_->Advance(100);
    dlg_->Session().Prepare();
    // Time for the preparation to finish, so that the game's messages that follow count as motion.
    dlg_->Advance(4000);
    game(500);
    EXPECT_EQ(platform(), "平台：游戏运动中");
    dlg_->Session().Rise();
    // The messages keep coming while the seat rises, so the status line and the panel disagree
    // here: the first shows the game's effect, the second what the seat is doing.
    game(1000);
    // The platform's own behaviour: the game's messages put this back.
    EXPECT_EQ(status->text().toStdString(), "未准备好");
    EXPECT_EQ(platform(), "平台：正在升到高位");
    dlg_->Advance(5000);
    dlg_->Session().Fall();
    game(1000);
    EXPECT_EQ(status->text().toStdString(), "未准备好");
    EXPECT_EQ(platform(), "平台：正在回到低位");
    // Compares the whole state, not just the first line: what the panel last showed must equal
    // what the session reports now.
    EXPECT_EQ(View()->Shown(), dlg_->Session().Seat());
}

TEST_F(SeatPanel, GameNamesReadWholeUpToSixteenCharactersLongerOnesKeepBothEnds) {
    catalogue_ = "[GAME]\nGameSum=6\n"
                 "[GAME1]\nGameName=俯仰摇摆演示\nGamePath=\n"
                 "[GAME2]\nGameName=俯仰摇摆演示（儿童）\nGamePath=\n";
    Start();
    auto* list = ControlAs<QListWidget>(ctl::GameList);
    const QString names[] = {
        QStringLiteral("飞"),
        QStringLiteral("俯仰摇摆演示"),
        QStringLiteral("俯仰摇摆演示（儿童）"),
        QStringLiteral("赛车模拟器专业版夜间山路（儿童）"),
        QStringLiteral("飞行模拟训练系统第二代高级版本夜间海上降落与起飞练习（成人）"),
    };
    // These guard the test's own data. QString counts UTF-16 units, one for each character used
    // here, and names[3] sits exactly on the limit of sixteen; an edited name could otherwise move
    // off it unnoticed.
    ASSERT_EQ(names[2].size(), 10);
    ASSERT_EQ(names[3].size(), 16);
    ASSERT_EQ(names[4].size(), 30);
    QStringList six(std::begin(names), std::end(names));
    six << QStringLiteral("正弦起伏演示");
    // Replaces the names read from the catalogue, so the list holds the five samples and one more,
    // six rows in all.
    dlg_->SetGameNames(six);
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    const QFontMetrics m(list->font());
    // The item's text rect, as the style draws it: the row less a margin
    // each side.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->text();
        SCOPED_TRACE(name.toStdString());
        const QRect row = list->visualItemRect(list->item(i));
        EXPECT_TRUE(list->viewport()->rect().contains(row)) << "all six rows in view";
        const int room = row.width() - 2 * margin;
        // Compares two truths, so it fails both ways: when a name of up to sixteen characters does
        // not fit, and when the one of thirty does, which would leave the shortening below
        // untested.
        EXPECT_EQ(m.horizontalAdvance(name) <= room, name.size() <= 16) << room;
        // elidedText returns its input unchanged when it fits, so equality means nothing was cut.
        EXPECT_EQ(m.elidedText(name, Qt::ElideMiddle, room) == name, name.size() <= 16);
        // The tooltip carries the full name even where the row shows a shortened one.
        EXPECT_EQ(list->item(i)->toolTip(), name);
    }
    const QString cut = m.elidedText(names[4], Qt::ElideMiddle,
                                     list->visualItemRect(list->item(4)).width() - 2 * margin);
    // The bracketed ending tells apart variants of a game that begin alike, so it must survive
    // along with the first three characters. Shortening at the right would lose it.
    EXPECT_TRUE(cut.startsWith(names[4].left(3)) && cut.endsWith(QStringLiteral("（成人）")))
        << cut.toStdString();
}

} // namespace
} // namespace kestrel::test
