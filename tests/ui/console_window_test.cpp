/*
 * Drives the console window the way an operator would: start, buttons, input boxes, keys, closing
 * and the context menu. The tests look at the window's controls and at the state behind them,
 * reached through Ctl() and Session(), while the Sent and Messages lists show which frames went
 * out and which message boxes were raised. Time moves through Advance, so frames can be counted
 * exactly. Menus and modal boxes hold up the call that opens them, so WhenOpen has to queue their
 * checks before that call is made.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "net/controller_frames.h"
#include "support/console_fixture.h"
#include "ui/about_dialog.h"
#include "ui/dialog_template.h"
#include "ui/seat_state_view.h"

namespace kestrel::test {
namespace {

// The input boxes in the window's creation order, not their binding order.
const int BoxesAsLaidOut[] = {ctl::HandleFront, ctl::HandleLeft, ctl::HandleRight, ctl::HandleBack,
                              ctl::ThreeAxis1,  ctl::ThreeAxis2, ctl::ThreeAxis3,  ctl::SixAxis1,
                              ctl::SixAxis2,    ctl::SixAxis3,   ctl::SixAxis4,    ctl::SixAxis5,
                              ctl::SixAxis6,    ctl::PoseW,      ctl::PoseU,       ctl::PoseY,
                              ctl::PoseX,       ctl::PoseZ,      ctl::PoseV};

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ConsoleWindow : public ConsoleTest {};

TEST_F(ConsoleWindow, StartsInItsInitialisationOrder) {
    // Must be set before the files are written below. The port 1234 is looked for again inside the
    // hook, which proves that the settings were read by then.
    settings_ = "[LocalNET]\nLocalPort=1234\n[PULSES]\nMaxSum=20000\n";
    bool checked = false;
    // When the endpoints open, the catalogue, the settings and the look are
    // in place, while the output cycle has not started.
    ASSERT_TRUE(folder_.isValid());
    WriteFile(Path("GameInfo.ini"), catalogue_);
    WriteFile(Path("NetandMotorconfig.ini"), settings_);
    // The dialog is built by hand because the hook has to be in place before Initialise() runs.
    dlg_ = std::make_unique<ConsoleUnderTest>(Files());
    dlg_->OnOpenEndpoints = [&] {
        // Without this flag the test would pass even if the hook were never called and none of its
        // checks had run.
        checked = true;
        EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("游戏互动系统"));
        EXPECT_EQ(ControlAs<QListWidget>(ctl::GameList)->count(), 2);
        EXPECT_EQ(dlg_->Ctl().Settings().LocalPort, 1234);
        EXPECT_NE(dlg_->Fonts(), nullptr);
        EXPECT_EQ(dlg_->Control(ctl::Exit)->size(), QSize(121, 40));
        EXPECT_FALSE(dlg_->TimerRunning(OutputTimer));
    };
    EXPECT_TRUE(dlg_->Initialise());
    EXPECT_TRUE(checked);
    // Exactly one opening: a second call to the hook would otherwise repeat the same checks
    // unnoticed.
    EXPECT_EQ(dlg_->EndpointOpenings, 1);
    EXPECT_TRUE(dlg_->TimerRunning(OutputTimer));
    EXPECT_EQ(dlg_->TimerPeriod(OutputTimer), 50);
}

TEST_F(ConsoleWindow, StartStateAndAFrameEveryTick) {
    Start();
    EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("游戏互动系统"));
    for (int id : BoxesAsLaidOut)
        EXPECT_EQ(Box(id)->text(), QStringLiteral("0")) << id;
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"));
    auto* list = ControlAs<QListWidget>(ctl::GameList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Zeta")); // catalogue order, not sorted
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Alpha"));
    EXPECT_TRUE(dlg_->Messages.empty());

    // The first frame is due one full period after the start, not at once: 200 ms give four
    // frames, at 50, 100, 150 and 200.
    dlg_->Advance(200);
    ASSERT_EQ(dlg_->Sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dlg_->Sent[i].AtMs, 50 * static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(dlg_->Sent[i].Bytes.size(), PositionFrameSize);
    }
}

TEST_F(ConsoleWindow, EachButtonRunsItsOperation) {
    Start();
    // click() runs the connected operation before it returns, so the state can be checked on the
    // next line.
    auto click = [&](int id) { ControlAs<QAbstractButton>(id)->click(); };

    click(ctl::Prepare);
    EXPECT_TRUE(dlg_->Ctl().State().Prepared);
    EXPECT_TRUE(dlg_->Ctl().State().RampActive);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("中位准备"));
    // Rise follows directly on Prepare, so it also shows that a new movement withdraws the
    // prepared state.
    click(ctl::Rise);
    EXPECT_FALSE(dlg_->Ctl().State().Prepared);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("升到高位"));
    click(ctl::Fall);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("回到低位"));
    EXPECT_TRUE(dlg_->Messages.empty());
}

TEST_F(ConsoleWindow, ReadInputsTakesEveryBoxInBindingOrder) {
    Start();
    // Every box gets a different number, 10 for the first up to 190 for the nineteenth, so two
    // boxes bound to each other's field would show. The "mm" behind each number must be ignored.
    int v = 1;
    for (int id : BoxesAsLaidOut)
        Box(id)->setText(QString::number(v++ * 10) + QStringLiteral("mm"));
    Box(ctl::HandleFront)
        ->setText(QStringLiteral("  512abc")); // blanks, digits, letters: the digits are read
    ASSERT_TRUE(dlg_->ReadInputs());
    const MotionInputs& in = dlg_->Ctl().Inputs();
    // 512 replaces the 10 that the loop had put in this box. The others follow the creation order,
    // in which left, right and back come after front, hence 20, 30 and 40.
    EXPECT_EQ(in.HandleFront, 512);
    EXPECT_EQ(in.HandleLeft, 20);
    EXPECT_EQ(in.HandleRight, 30);
    EXPECT_EQ(in.HandleBack, 40);
    EXPECT_EQ(in.ThreeAxis, (std::array<std::int32_t, 3>{50, 60, 70}));
    EXPECT_EQ(in.SixAxis, (std::array<std::int32_t, 6>{80, 90, 100, 110, 120, 130}));
    EXPECT_EQ(in.PoseW, 140);
    EXPECT_EQ(in.PoseU, 150);
    EXPECT_EQ(in.PoseY, 160);
    EXPECT_EQ(in.PoseX, 170);
    EXPECT_EQ(in.PoseZ, 180);
    EXPECT_EQ(in.PoseV, 190);
    EXPECT_TRUE(dlg_->Messages.empty());
}

TEST_F(ConsoleWindow, ReadInputsStopsAtABoxWithoutANumber) {
    Start();
    for (int id : BoxesAsLaidOut)
        Box(id)->setText(QStringLiteral("7"));
    // Binding order: handles, three-axis, six-axis, then U V W X Y Z.
    Box(ctl::ThreeAxis2)->setText(QStringLiteral("abc"));
    // All inputs start at 0 and all boxes but one hold 7, so a 7 in the inputs marks a box that
    // was read and a 0 one that was not.
    EXPECT_FALSE(dlg_->ReadInputs());
    // A single message: reading ends at the first bad box and does not go on to report others.
    ASSERT_EQ(dlg_->Messages.size(), 1u);
    EXPECT_EQ(dlg_->Messages[0].Text, QStringLiteral("请输入一个整数。"));
    EXPECT_EQ(dlg_->Messages[0].Caption, QStringLiteral("Kestrel"));
    const MotionInputs& in = dlg_->Ctl().Inputs();
    EXPECT_EQ(in.HandleRight, 7); // read before the failing box
    EXPECT_EQ(in.ThreeAxis[0], 7);
    EXPECT_EQ(in.ThreeAxis[1], 0); // the failing box and all after keep their values
    EXPECT_EQ(in.SixAxis[0], 0);
    EXPECT_EQ(in.PoseZ, 0);
}

TEST_F(ConsoleWindow, ReadInputsChecksTheFrontHandleAfterReadingAll) {
    Start();
    // 2000 is a valid number, so reading does not stop at this box although it is the wrong size.
    Box(ctl::HandleFront)->setText(QStringLiteral("2000"));
    Box(ctl::PoseZ)->setText(QStringLiteral("-33"));
    EXPECT_FALSE(dlg_->ReadInputs());
    ASSERT_EQ(dlg_->Messages.size(), 1u);
    EXPECT_EQ(dlg_->Messages[0].Text, QStringLiteral("请输入一个 0 至 1024 之间的整数。"));
    // The range check does not undo anything: the refused 2000 is stored, and so is PoseZ, the
    // last box in binding order.
    EXPECT_EQ(dlg_->Ctl().Inputs().HandleFront, 2000);
    EXPECT_EQ(dlg_->Ctl().Inputs().PoseZ, -33);
    // 1024 is the upper end of the range named in the message and is still accepted.
    Box(ctl::HandleFront)->setText(QStringLiteral("1024"));
    EXPECT_TRUE(dlg_->ReadInputs());
}

TEST_F(ConsoleWindow, AFloodOfMessagesRepaintsTheBoxesOncePerFrame) {
    Start();
    int reports = 0;
    // Counts the notifications, which are what makes the window repaint its boxes.
    QObject::connect(&dlg_->Session(), &ConsoleSession::inputsChanged, [&] { ++reports; });
    dlg_->Session().Prepare();
    dlg_->Advance(2600); // the prepare ramp lands: the gate is open
    // The ramp may have caused reports of its own; only those caused by the flood are to be
    // counted.
    reports = 0;
    for (int i = 0; i < 500; ++i) {
        // 100 + i % 900 stays within 100 to 999, so the leading zero always makes four digits and
        // the message keeps its fixed length.
        const std::string m = "u0" + std::to_string(100 + i % 900) + "d0300l0900r0200";
        dlg_->Session().OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(m.data()), m.size()}, {0x7F000001, 5000});
    }
    // No time has passed yet, so the messages alone must not trigger a report.
    EXPECT_EQ(reports, 0);
    // One tick of 50 ms brings a single report with the newest values. The last round has i = 499,
    // and 100 + 499 gives the 599 in the box.
    dlg_->Advance(50);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(Box(ctl::HandleFront)->text(), QStringLiteral("599"));
    dlg_->Advance(500);
    EXPECT_EQ(reports, 1) << "nothing new to show";
}

TEST_F(ConsoleWindow, ShowInputsRewritesOnlyChangedBoxes) {
    Start();
    // QLineEdit clears its modified flag whenever setText is called. Setting the flag first
    // therefore reveals which boxes were written, even where the text would look the same.
    Box(ctl::HandleFront)->setModified(true);
    Box(ctl::PoseZ)->setModified(true);
    dlg_->SetInputs([](MotionInputs& in) { in.PoseZ = -250; });
    dlg_->ShowInputs();
    EXPECT_EQ(Box(ctl::PoseZ)->text(), QStringLiteral("-250"));
    EXPECT_FALSE(Box(ctl::PoseZ)->isModified());      // rewritten
    EXPECT_TRUE(Box(ctl::HandleFront)->isModified()); // same text: left alone
}

TEST_F(ConsoleWindow, KeysDoNothingInTheWindow) {
    Start();
    dlg_->show();
    // Focus and key events need a window that is really on screen, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QLineEdit* box = Box(ctl::HandleBack);
    box->setFocus();
    // Each key would leave a trace if it got through: digits and the erasing keys would change the
    // "0", while Return, Enter and Escape are the keys by which a plain QDialog accepts or
    // rejects.
    for (Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return,
                        Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Tab, Qt::Key_Space})
        QTest::keyClick(box, key);
    QTest::keyClick(dlg_.get(), Qt::Key_Escape);
    // On an ordinary button the space bar counts as a click, which here would close the window.
    QTest::keyClick(dlg_->Control(ctl::Exit), Qt::Key_Space); // the exit button itself
    QTest::keyClick(dlg_->Control(ctl::Exit), Qt::Key_Return);
    // Gives anything the keys may have queued a chance to run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->text(), QStringLiteral("0"));
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->TimerRunning(OutputTimer));
    EXPECT_TRUE(dlg_->Messages.empty());
    // Keys for other windows still work.
    QLineEdit other;
    // This box does not belong to the window, so it shows that the keys are held back there and
    // not throughout the application.
    QTest::keyClicks(&other, QStringLiteral("42"));
    EXPECT_EQ(other.text(), QStringLiteral("42"));
}

TEST_F(ConsoleWindow, CloseRequestStopsTheCycleWithoutReadingBack) {
    Start();
    dlg_->show();
    // Text without a number: reading the boxes back would raise a message. The empty message list
    // and the unchanged 0 show that closing this way does not read them.
    Box(ctl::HandleFront)->setText(QStringLiteral("letters"));
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg_->TimerRunning(OutputTimer));
    EXPECT_TRUE(dlg_->Messages.empty());
    EXPECT_EQ(dlg_->Ctl().Inputs().HandleFront, 0);
}

TEST_F(ConsoleWindow, ExitReadsBackAndClosesWithOk) {
    Start();
    dlg_->show();
    Box(ctl::PoseV)->setText(QStringLiteral("77"));
    ControlAs<QAbstractButton>(ctl::Exit)->click();
    EXPECT_FALSE(dlg_->isVisible());
    // Accepted sets this way out apart from a close request, which ends as Rejected and leaves the
    // inputs as they were.
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_EQ(dlg_->Ctl().Inputs().PoseV, 77);
    EXPECT_FALSE(dlg_->TimerRunning(OutputTimer));
    EXPECT_TRUE(dlg_->Messages.empty());
}

TEST_F(ConsoleWindow, FailedExitKeepsTheWindowAndItsFrames) {
    // The two ways reading back can fail: a box without a number, and a number out of range that
    // is found only after all boxes are read.
    for (const char* bad : {"letters", "2000"}) {
        Start();
        dlg_->show();
        Box(ctl::HandleFront)->setText(QString::fromUtf8(bad));
        dlg_->Advance(100);
        // Taken after 100 ms of normal running, so that only frames sent after the failed exit
        // count. Another 100 ms at one frame per 50 ms must add exactly two.
        const std::size_t before = dlg_->Sent.size();
        ControlAs<QAbstractButton>(ctl::Exit)->click();
        ASSERT_EQ(dlg_->Messages.size(), 1u) << bad;
        EXPECT_TRUE(dlg_->isVisible()) << bad;
        // The platform keeps getting a frame every tick while the window is open.
        EXPECT_TRUE(dlg_->TimerRunning(OutputTimer)) << bad;
        dlg_->Advance(100);
        EXPECT_EQ(dlg_->Sent.size(), before + 2) << bad;
        // The next round calls Start() again and needs a fresh window, with no message left over
        // from this one.
        dlg_.reset();
    }
}

// Runs `act` on the widget that `find` returns, once it is there: modal boxes
// and menus open inside the call under test, so the check must come from the
// event loop they run. Gives up after a bounded number of tries.
void WhenOpen(std::function<QWidget*()> find, std::function<void(QWidget*)> act, int tries = 200) {
    // Both functions are captured by copy, since the caller's objects may be gone when the timer
    // fires. Variables that they themselves hold by reference must still exist then.
    QTimer::singleShot(10, [find, act, tries] {
        if (QWidget* w = find()) {
            act(w);
        } else if (tries > 0) {
            // Each try queues the next, 10 ms later, so the event loop stays free to open the
            // widget. With the default of 200 the wait ends after about two seconds, and act is
            // then never run.
            WhenOpen(find, act, tries - 1);
        }
    });
}

TEST_F(ConsoleWindow, AboutEntryOpensTheAboutBox) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QString entry, second, title, text, button;
    QSize size;
    bool defaultButton = false;
    // Right-click: the menu holds the about entry, then the diagnostics;
    // choosing the about entry opens the box.
    WhenOpen([] { return QApplication::activePopupWidget(); },
             [&](QWidget* w) {
                 auto* menu = qobject_cast<QMenu*>(w);
                 // The menu blocks the call that opened it, so an unexpected one is closed here;
                 // the test then goes on and fails on its empty strings instead of hanging. The
                 // comma with void() lets the lambda return nothing although close() yields a
                 // bool.
                 if (menu == nullptr || menu->actions().size() != 4) return w->close(), void();
                 QAction* action = menu->actions()[0];
                 entry = action->text();
                 second = menu->actions()[1]->text();
                 // Has to be queued before the click below, because that click opens the modal
                 // box, and the box's own event loop is what runs this check.
                 WhenOpen(
                     [] { return qobject_cast<AboutDialog*>(QApplication::activeModalWidget()); },
                     [&](QWidget* box) {
                         title = box->windowTitle();
                         size = box->size();
                         // Labels without text are passed over, so one that shows only a picture
                         // does not overwrite the wording.
                         for (auto* l : box->findChildren<QLabel*>())
                             if (!l->text().isEmpty()) text = l->text();
                         // The button is found by its object name, so its caption can be checked
                         // separately. If it is missing, the box is closed to end its event loop.
                         auto* ok = box->findChild<QPushButton*>(QStringLiteral("1"));
                         if (ok == nullptr) return box->close(), void();
                         button = ok->text();
                         defaultButton = ok->isDefault();
                         ok->click();
                     });
                 // A real click on the entry's rectangle, so the menu's own mouse handling is
                 // tested as well.
                 QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
             });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dlg_->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns only when the menu has closed, so the variables filled in by the callbacks
    // can be checked right after it.
    QApplication::sendEvent(dlg_.get(), &event);
    EXPECT_EQ(entry, QStringLiteral("关于 Kestrel(&A)..."));
    EXPECT_EQ(second, QStringLiteral("诊断信息"));
    EXPECT_EQ(title, QStringLiteral("关于 Kestrel"));
    EXPECT_EQ(text, QStringLiteral("Kestrel，1.0 版"));
    EXPECT_EQ(button, QStringLiteral("确定"));
    EXPECT_TRUE(defaultButton);
    // A horizontal dialog unit is a quarter of the character width and a vertical one an eighth of
    // its height: 170 * 6 / 4 = 255 and 62 * 12 / 8 = 93.
    EXPECT_EQ(size, QSize(255, 93)); // 170 x 62 units of 6 x 12 px
    EXPECT_TRUE(dlg_->isVisible());
}

// The context menu's ride intensity: its four choices, the one in force
// ticked; a choice reaches the controller and the status line says so
// while it is below 100 %.
TEST_F(ConsoleWindow, TheIntensityIsChosenFromTheContextMenu) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QStringList choices;
    QString ticked;
    const auto rightClick = [this] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                dlg_->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dlg_.get(), &event);
    };
    // Queues the check first and right-clicks afterwards, as the click does not return before the
    // menu is closed.
    const auto choose = [&](int entry) {
        WhenOpen([] { return QApplication::activePopupWidget(); },
                 [&, entry](QWidget* w) {
                     auto* menu = qobject_cast<QMenu*>(w);
                     QMenu* sub = menu != nullptr && menu->actions().size() == 4
                                      ? menu->actions()[2]->menu()
                                      : nullptr;
                     if (sub == nullptr || menu->actions()[2]->text() != QStringLiteral("运动强度"))
                         return w->close(), void();
                     // The helper runs twice in this test, and without this the second run would
                     // append to the first list.
                     choices.clear();
                     for (QAction* a : sub->actions()) {
                         choices << a->text();
                         // Read before the entry is triggered, so ticked is the intensity in force
                         // up to now, not the one being chosen.
                         if (a->isChecked()) ticked = a->text();
                     }
                     // Triggers the entry directly, without opening the submenu. Closing the menu
                     // afterwards lets the right-click return.
                     sub->actions()[entry]->trigger();
                     menu->close();
                 });
        rightClick();
    };
    choose(3);
    EXPECT_EQ(choices, (QStringList{"100%", "75%", "50%", "25%"}));
    EXPECT_EQ(ticked, QStringLiteral("100%"));
    EXPECT_EQ(dlg_->Ctl().IntensityPercent(), 25);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("运动强度 25%"));
    choose(0);
    // The 25% chosen in the first round is now the ticked one, which shows that the menu follows
    // the controller.
    EXPECT_EQ(ticked, QStringLiteral("25%"));
    EXPECT_EQ(dlg_->Ctl().IntensityPercent(), 100);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"))
        << "back to what the status line said before";
}

// The context menu's ride timer: its choices and cancel; a choice starts
// the ride, and the seat panel shows the time left.
TEST_F(ConsoleWindow, TheRideTimerIsSetFromTheContextMenu) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QStringList choices;
    const auto choose = [&](int entry) {
        WhenOpen([] { return QApplication::activePopupWidget(); },
                 [&, entry](QWidget* w) {
                     auto* menu = qobject_cast<QMenu*>(w);
                     QMenu* sub = menu != nullptr && menu->actions().size() == 4
                                      ? menu->actions()[3]->menu()
                                      : nullptr;
                     if (sub == nullptr ||
                         menu->actions()[3]->text() != QStringLiteral("设定游戏时间"))
                         return w->close(), void();
                     choices.clear();
                     // The separator is left out of the texts but still counts as an action, so
                     // positions in choices and in actions() differ from there on.
                     for (QAction* a : sub->actions())
                         if (!a->isSeparator()) choices << a->text();
                     sub->actions()[entry]->trigger();
                     menu->close();
                 });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                dlg_->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dlg_.get(), &event);
    };
    // The first entry is five minutes, 5 * 60 = 300 seconds, which the panel has to show as 5:00.
    choose(0);
    EXPECT_EQ(choices,
              (QStringList{"5 分钟", "10 分钟", "15 分钟", "20 分钟", "30 分钟", "取消游戏时间"}));
    EXPECT_EQ(dlg_->Session().RideSecondsLeft(), 300);
    // Lets pending events run so that the seat panel can take up the new time before its lines are
    // read.
    QCoreApplication::processEvents();
    QStringList panel;
    for (const QLabel* l : dlg_->SeatView()->Lines())
        panel << l->text();
    EXPECT_TRUE(panel.contains(QStringLiteral("游戏时间：剩余 5:00")))
        << panel.join('|').toStdString();
    // Five times come first at 0 to 4, the separator is 5, and cancel is therefore 6, although it
    // is the sixth text in choices.
    choose(6); // after the separator
    EXPECT_FALSE(dlg_->Session().RideSecondsLeft());
}

} // namespace
} // namespace kestrel::test
