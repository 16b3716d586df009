/*
 * Shows a live picture of the session and, in service mode, tools that command it. While the
 * window is shown a timer asks the session for snapshots through HandOff; the answer comes back by
 * signal to Render, which writes the figures, bars, trace and settings table. The constructor lays
 * out the widgets that Render later fills by index, so the order of the rows must agree in both.
 * Figures and table cells are compared before they are written, because a needless write costs a
 * layout pass or a repaint. The service panel is built on first demand and slotted into the left
 * column.
 */
#include "ui/diagnostics_window.h"

#include "session/thread_handoff.h"
#include "ui/operator_texts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "service/log_categories.h"
#include "session/console_session.h"
#include "ui/dark_look.h"
#include "ui/dialog_template.h"
#include "ui/position_trace.h"

namespace kestrel {

namespace {

// Message kinds in MessageKind order, Dropped first.
const char* const KindNames[MessageKindCount] = {
    "丢弃 dropped",
    "手柄 handle",
    "六轴原始 six-axis raw",
    "三轴原始 three-axis raw",
    "三轴姿态 three-axis pose",
    "六轴姿态 six-axis pose",
    "运行 run",
    "停止 stop",
};

// One line of the breakdown under the dropped total. Its count is the sum over Reasons, plus the
// endpoint's own drops or the refused datagrams where the flags ask for them; Reasons may be
// empty, as in the refused row.
struct DropRow {
    const char* Name;
    std::vector<DatagramReason> Reasons;
    bool Endpoint = false; // the endpoint's own drops
    bool Refused = false;
};

// The constructor makes one label per entry and Render walks the same list by index, so the order
// here decides which count lands in which label. The list is built on the first call and does not
// change afterwards.
const std::vector<DropRow>& DropRows() {
    static const std::vector<DropRow> rows = {
        {"长度不符 length", {DatagramReason::Length}},
        {"标记字节 tag", {DatagramReason::Tag}},
        {"数字 digit", {DatagramReason::Digit}},
        {"空或超过 256 字节 empty / too long",
         {DatagramReason::Empty, DatagramReason::TooLong},
         true},
        {"发送方被拒绝 sender refused", {}, false, true},
    };
    return rows;
}

QString Rate(double perSecond) {
    return QString::number(perSecond, 'f', 1) + QStringLiteral(" /s");
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 3) + QStringLiteral(" ms");
}

// Both times must come from the same millisecond clock: 12500 now and 10000 then give 2.5 seconds.
QString SecondsAgo(std::int64_t nowMs, std::int64_t atMs) {
    return QString::number(static_cast<double>(nowMs - atMs) / 1000.0, 'f', 1) +
           QStringLiteral(" 秒前");
}

// A timeout of zero or less means the watch is not configured at all. That is a different case
// from MotionWatch::Off, where a timeout is set but the platform is not prepared.
QString WatchText(const DiagnosticsSnapshot& s) {
    if (s.MotionTimeoutMs <= 0) return QStringLiteral("信号监视：未启用");
    QString state;
    switch (s.Watch) {
    case MotionWatch::Off:
        state = QStringLiteral("关闭（平台未准备）");
        break;
    case MotionWatch::Idle:
        state = QStringLiteral("等待第一条运动消息");
        break;
    case MotionWatch::Watching:
        state = QStringLiteral("监视中");
        break;
    case MotionWatch::Silent:
        state = QStringLiteral("信号中断：平台回到中位");
        break;
    }
    return QStringLiteral("信号监视（%1 ms）：%2").arg(s.MotionTimeoutMs).arg(state);
}

// The note about a controller reported down is independent of the link state, so it can follow any
// of the four texts, normal sending included: frames may leave without anyone receiving them.
QString LinkText(const DiagnosticsSnapshot& s) {
    QString text;
    switch (s.Link) {
    case ControllerLink::Unknown:
        text = QStringLiteral("尚未发送");
        break;
    case ControllerLink::Sending:
        text = QStringLiteral("帧正常发出");
        break;
    case ControllerLink::Failing:
        text = QStringLiteral("发送失败：") + s.LinkError;
        break;
    case ControllerLink::NoEndpoint:
        text = QStringLiteral("控制器端口无法打开：") + s.LinkError;
        break;
    }
    if (s.LinkReportedDown) text += QStringLiteral("（控制器未连接）");
    return QStringLiteral("控制器连接：") + text;
}

QString RecorderText(const DiagnosticsSnapshot::RecorderView& r) {
    if (!r.On) return QStringLiteral("黑匣子：未开启（设置中无 [RECORDER]）");
    // Once the recorder is on, it is either writing, with part and size, or idle, with the reason.
    // Sizes are divided by 1048576, so 1572864 bytes read as 1.5 MB. Losses are added below in
    // both cases.
    QString text = r.Writing ? QStringLiteral("黑匣子：正在记录，第 %1 部分，已写 %2 MB")
                                   .arg(r.Part)
                                   .arg(static_cast<double>(r.BytesWritten) / 1048576.0, 0, 'f', 1)
                             : QStringLiteral("黑匣子：未在记录：") + r.WhyNotWriting;
    if (r.LostRingFull + r.LostWriteFailed > 0)
        text += QStringLiteral("；丢失 %1 条记录（缓冲区满 %2，写入失败 %3）")
                    .arg(r.LostRingFull + r.LostWriteFailed)
                    .arg(r.LostRingFull)
                    .arg(r.LostWriteFailed);
    return text;
}

QString InterlocksText(const DiagnosticsSnapshot& s) {
    if (!s.InterlocksOn) return QStringLiteral("安全联锁：未开启（设置中无 [INTERLOCKS]）");
    // Both texts go in with one arg call, so a percent sign and digit inside the module's text
    // would not be taken for a place marker.
    QString text = QStringLiteral("安全联锁：模块 %1 %2")
                       .arg(s.InterlockModule, s.InterlockModuleUp ? QStringLiteral("已连接")
                                                                   : QStringLiteral("断开"));
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        // Bit i stands for input i in both masks. With 3 watched and 2 open, input 0 reads closed,
        // input 1 reads open and higher inputs are left out.
        const auto bit = static_cast<std::uint8_t>(1U << i);
        if ((s.InterlocksWatched & bit) == 0) continue;
        text += QStringLiteral("；") +
                QString::fromUtf8(InterlockInputText(static_cast<InterlockInput>(i))) +
                ((s.InterlocksOpen & bit) != 0 ? QStringLiteral(" 断开") : QStringLiteral(" 闭合"));
    }
    if (s.LocalStopLatched) text += QStringLiteral("；本地急停待解除");
    return text;
}

QString SourceText(SettingSource source) {
    switch (source) {
    case SettingSource::File:
        return QStringLiteral("文件");
    case SettingSource::Default:
        return QStringLiteral("默认");
    case SettingSource::Given:
        return QStringLiteral("程序给定");
    }
    // Reached only by a value outside the enumerators; the cell then stays blank.
    return {};
}

// True when the cell changed.
bool SetCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    // Cells have no item until the first write; from then on the table owns it. An empty text
    // written to a fresh cell counts as unchanged, since a new item is empty already.
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, column, item);
    }
    if (item->text() == text) return false;
    item->setText(text);
    return true;
}

// Plain text stops Qt from guessing at markup, so paths, names and error texts appear character
// for character.
QLabel* NewLabel(QWidget* parent, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A figure that changes with every refresh. A label whose size may change
// asks its window for a new layout pass with each new text, and that pass
// moved and repainted the whole window four times a second; a label of
// fixed size only repaints itself. So the size is fixed, as wide as the
// widest text it is expected to carry, and grows (once) only should a text
// ever be wider still; the height follows the count of lines.
void SetFigure(QLabel* l, const QString& text) {
    if (l->text() == text) return;
    l->setText(text);
    if (text.isEmpty()) return; // keeps its room for the next figure
    const QSize need = l->sizeHint();
    // setFixedSize sets the minimum too, so the minimum tells the present size. The width only
    // grows while the height follows both ways: a label 200 wide given a text 150 wide stays at
    // 200, but one going from two lines to one gives the second line back.
    if (need.width() > l->minimumWidth() || need.height() != l->minimumHeight())
        l->setFixedSize(std::max(need.width(), l->minimumWidth()), need.height());
}

// Measures the label with a sample of the widest expected text and then empties it, so the room is
// reserved before the first snapshot arrives. A sample that is too narrow does no harm beyond a
// new layout pass when a wider figure comes.
QLabel* NewFigure(QWidget* parent, const QString& widest,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    QLabel* l = NewLabel(parent, widest);
    l->setAlignment(align);
    l->setFixedSize(l->sizeHint());
    l->setText(QString());
    return l;
}

} // namespace

// Builds the groups and their empty labels but asks the session for nothing: the timer gets its
// interval here and is started by showEvent. The service panel is left to SetServiceMode.
DiagnosticsWindow::DiagnosticsWindow(ConsoleSession& session, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      session_(session) {
    setModal(false);
    setWindowTitle(QString::fromUtf8(DiagnosticsTitle));
    refresh_.setInterval(DiagnosticsRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &DiagnosticsWindow::RequestSnapshot);
    // With Qt's default connection type Render runs in this window's thread even when the session
    // emits from another one, which it must, since it touches widgets.
    connect(&session_, &ConsoleSession::snapshotReady, this, &DiagnosticsWindow::Render);
    setPalette(DarkPalette());
    setAutoFillBackground(true);

    // Taller than a laptop's screen with the service tools: what does not
    // fit scrolls, and the title bar stays on the screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    outer->addWidget(scroll_);
    // Has no parent until the scroll area takes it at the end. The groups below are made with the
    // window as parent and move under this widget when its layouts adopt them.
    content_ = new QWidget;
    auto* columns = new QHBoxLayout(content_);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    // The left column must stay the first item: BuildServicePanel finds it by index 0.
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    auto* output = new QGroupBox(QStringLiteral("位置帧"), this);
    auto* og = new QGridLayout(output);
    for (int i = 0; i < 6; ++i) {
        const auto k = static_cast<std::size_t>(i);
        og->addWidget(NewLabel(output, QStringLiteral("%1号").arg(i + 1)), i, 0);
        bars_[k] = new QProgressBar(output);
        bars_[k]->setTextVisible(false);
        og->addWidget(bars_[k], i, 1);
        positions_[k] =
            NewFigure(output, QStringLiteral("-2000000000"), Qt::AlignRight | Qt::AlignVCenter);
        positions_[k]->setText(QStringLiteral("0"));
        og->addWidget(positions_[k], i, 2, Qt::AlignRight);
        commanded_[k] = NewFigure(output, QStringLiteral("→ -2000000000（限速）"));
        og->addWidget(commanded_[k], i, 3);
    }
    frames_ = NewFigure(output, QStringLiteral("20.0 帧/秒，已发出 0000000000，发送失败 0000000"));
    og->addWidget(frames_, 6, 0, 1, 4);
    intervals_ =
        NewFigure(output, QStringLiteral("帧间隔偏差 |间隔 − 50 ms|，最近一分钟 0000 个：\n"
                                         "中位 00.000 ms    p99 00.000 ms    最大 000.000 ms"));
    og->addWidget(intervals_, 7, 0, 1, 4);
    auto* effects = new QHBoxLayout;
    effects->addWidget(NewLabel(output, QStringLiteral("效果输出")));
    for (std::size_t k = 0; k < effects_.size(); ++k) {
        effects_[k] = NewLabel(output, QString::number(k + 1));
        effects_[k]->setAlignment(Qt::AlignCenter);
        effects_[k]->setMinimumWidth(
            effects_[k]->fontMetrics().horizontalAdvance(QStringLiteral("000")));
        effects_[k]->setFrameShape(QFrame::Box);
        // Without this the label would not paint its Window colour, and that colour is how Render
        // shows an effect as on.
        effects_[k]->setAutoFillBackground(true);
        effects->addWidget(effects_[k]);
    }
    effects->addStretch();
    og->addLayout(effects, 8, 0, 1, 4);
    trace_ = new PositionTrace(output);
    og->addWidget(trace_, 9, 0, 1, 4);
    left->addWidget(output);

    auto* platform = new QGroupBox(QStringLiteral("平台与控制器"), this);
    auto* pl = new QVBoxLayout(platform);
    // These texts change with the platform's state and not with the clock, so they are ordinary
    // labels that may ask for a new layout.
    for (QLabel** l : {&gate_, &ramp_, &watch_, &link_}) {
        *l = NewLabel(platform);
        pl->addWidget(*l);
    }
    // Its "seconds ago" change with every refresh.
    ack_ = NewFigure(
        platform,
        QStringLiteral("控制器确认：已收到 00000000 次，首次 00000.0 秒前，最近 000.0 秒前"));
    pl->addWidget(ack_);
    recorder_ =
        NewFigure(platform, QStringLiteral("黑匣子：正在记录，第 000 部分，已写 000000.0 MB"));
    recorder_->setWordWrap(true);
    pl->addWidget(recorder_);
    interlocks_ =
        NewFigure(platform, QStringLiteral("安全联锁：模块 000.000.000.000:00000 已连接；"
                                           "安全带 闭合；门 闭合；座椅占用 闭合；本地急停 闭合"));
    interlocks_->setObjectName(QStringLiteral("interlocks"));
    interlocks_->setWordWrap(true);
    pl->addWidget(interlocks_);
    left->addWidget(platform);

    auto* motion = new QGroupBox(QStringLiteral("运动配置与强度"), this);
    auto* ml = new QVBoxLayout(motion);
    // The pairs hold the addresses of the members, so storing through l sets profile_ and
    // intensity_ themselves.
    for (auto [l, name] : {std::pair{&profile_, "profile"}, std::pair{&intensity_, "intensity"}}) {
        *l = NewLabel(motion);
        (*l)->setObjectName(QString::fromUtf8(name));
        ml->addWidget(*l);
    }
    // A game's positions change with every message.
    scaling_ = NewFigure(motion, QStringLiteral("游戏位置 缩放前： -000000 -000000 -000000 "
                                                "-000000 -000000 -000000"));
    scaling_->setObjectName(QStringLiteral("scaling"));
    ml->addWidget(scaling_);
    left->addWidget(motion);
    // Must remain the last item of the column, as the service panel is inserted just before it.
    left->addStretch();

    auto* messages = new QGroupBox(QStringLiteral("运动消息"), this);
    auto* mg = new QGridLayout(messages);
    mg->addWidget(NewLabel(messages, QStringLiteral("类型")), 0, 0);
    mg->addWidget(NewLabel(messages, QStringLiteral("每秒")), 0, 1);
    mg->addWidget(NewLabel(messages, QStringLiteral("总数")), 0, 2);
    int row = 1;
    // The modulo moves kind 0 to the end: with eight kinds, k = 1 to 7 gives kinds 1 to 7 and k =
    // 8 gives kind 0. The dropped total thus stands directly above its breakdown.
    for (std::size_t k = 1; k <= MessageKindCount; ++k, ++row) {
        const std::size_t kind = k % MessageKindCount; // the kinds, then the drops
        mg->addWidget(NewLabel(messages, QString::fromUtf8(KindNames[kind])), row, 0);
        for (const QString& widest :
             {QStringLiteral("000000.0 /s"), QStringLiteral("0000000000")}) {
            QLabel* l = NewFigure(messages, widest, Qt::AlignRight | Qt::AlignVCenter);
            // An even count of labels so far means a rate, an odd one a total, which gives columns
            // 1 and 2. Render relies on the same pairing when it indexes messageRows_.
            mg->addWidget(l, row, messageRows_.size() % 2 + 1, Qt::AlignRight);
            messageRows_.push_back(l);
        }
    }
    // Carries on from the row where the kinds ended. These rows have a total and no rate, so
    // column 1 stays empty.
    for (const DropRow& d : DropRows()) {
        mg->addWidget(NewLabel(messages, QStringLiteral("  ") + QString::fromUtf8(d.Name)), row, 0);
        QLabel* l =
            NewFigure(messages, QStringLiteral("0000000000"), Qt::AlignRight | Qt::AlignVCenter);
        mg->addWidget(l, row++, 2, Qt::AlignRight);
        dropRows_.push_back(l);
    }
    sender_ = NewFigure(messages, QStringLiteral("最近发送方：255.255.255.255:65535（被拒绝）"));
    mg->addWidget(sender_, row, 0, 1, 3);
    right->addWidget(messages);

    auto* settings = new QGroupBox(QStringLiteral("生效的设置"), this);
    auto* sl = new QVBoxLayout(settings);
    settingsFile_ = NewLabel(settings);
    sl->addWidget(settingsFile_);
    // Starts without rows; Render sets the number once a snapshot tells how many settings there
    // are.
    settings_ = new QTableWidget(0, 4, settings);
    settings_->setHorizontalHeaderLabels({QStringLiteral("设置"), QStringLiteral("值"),
                                          QStringLiteral("来源"), QStringLiteral("说明")});
    settings_->verticalHeader()->hide();
    settings_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    settings_->setSelectionMode(QAbstractItemView::NoSelection);
    settings_->setFocusPolicy(Qt::NoFocus);
    settings_->setWordWrap(false);
    // Sized to the contents when the settings change, not on every layout
    // pass: a pass follows each figure that changes, four times a second,
    // and measuring every cell each time cost more than the rest together.
    settings_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    settings_->horizontalHeader()->setStretchLastSection(true);
    settings_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The table needs no bars of its own: Render gives it a minimum size that holds all its
    // contents, and the scroll area around it does the scrolling.
    settings_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settings_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sl->addWidget(settings_);
    right->addWidget(settings);
    // Qt wants the layout in place before the widget is set. From here on the scroll area owns the
    // content.
    scroll_->setWidget(content_);
}

// Sizes the window to its content, as far as the available area allows, and moves it only if it
// would stick out.
void DiagnosticsWindow::FitInto(const QRect& available) {
    // The frame the window manager adds; before the first show it is not
    // known, and a title bar's worth is kept free.
    QSize frame = frameGeometry().size() - geometry().size();
    if (frame.height() <= 0) frame = QSize(8, 36);
    const int bar = scroll_->verticalScrollBar()->sizeHint().width();
    // Room for both scroll bars is added beforehand, so that one bar appearing does not take space
    // from the content and call up the other.
    const QSize want = content_->sizeHint() + QSize(bar, bar);
    const QSize room = available.size() - frame;
    resize(want.boundedTo(room));
    // resize counts the client area but move counts the frame as well, so the rectangle to be
    // placed is the client size plus the frame.
    QRect placed(frameGeometry().topLeft(), size() + frame);
    if (!available.contains(placed)) {
        // Right and bottom are pulled in first, left and top last, so in a conflict the title bar
        // wins. On a screen 1920 wide, a window 800 wide at 1500 ends at 2299; it is moved to end
        // at 1919 and so starts at 1120.
        placed.moveRight(std::min(placed.right(), available.right()));
        placed.moveBottom(std::min(placed.bottom(), available.bottom()));
        placed.moveLeft(std::max(placed.left(), available.left()));
        placed.moveTop(std::max(placed.top(), available.top()));
        move(placed.topLeft());
    }
}

void DiagnosticsWindow::FitOnScreen() {
    const QScreen* s = screen();
    if (s == nullptr) s = QGuiApplication::primaryScreen();
    // The available geometry leaves out task bars and the like. Without any screen the window
    // keeps its size and place.
    if (s != nullptr) FitInto(s->availableGeometry());
}

QString DiagnosticsWindow::TitleFor(const DiagnosticsSnapshot& s) {
    // Which seat, for a technician who has the diagnostics of several open
    // over remote desktops.
    const QString seat =
        s.Seat.isEmpty() ? QString() : PrintableText(s.Seat) + QStringLiteral(" — ");
    // An empty seat drops its name together with the dash behind it, so the title never shows two
    // dashes in a row.
    return QString::fromUtf8(DiagnosticsTitle) + QStringLiteral(" — ") + seat +
           QString::number(s.FramesPerSecond, 'f', 1) + QStringLiteral(" 帧/秒");
}

// The panel is built when the mode is first switched on and merely hidden afterwards, so the
// slider and the ticks keep their state. Showing or hiding it changes the content's size, hence
// the new fit for a visible window.
void DiagnosticsWindow::SetServiceMode(bool on) {
    serviceMode_ = on;
    if (on && service_ == nullptr) BuildServicePanel();
    if (service_ != nullptr) service_->setVisible(on);
    if (isVisible()) FitOnScreen();
}

void DiagnosticsWindow::BuildServicePanel() {
    service_ = new QGroupBox(QStringLiteral("维修工具"), this);
    auto* panel = new QVBoxLayout(service_);
    auto* buttons = new QHBoxLayout;
    panel->addLayout(buttons);
    // The same operations as the main window's hidden controls, and the same
    // names, so that a script or a test finds them alike.
    ConsoleSession* session = &session_;
    // Makes a button that sends a parameterless session method. The lambdas copy the session and
    // method pointers, because these locals are gone by the time of a click.
    const auto button = [&](int id, const char* text, void (ConsoleSession::*op)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), service_);
        b->setObjectName(QString::number(id));
        // Push buttons in a dialog are auto-default, so the Enter key could otherwise press one.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus); // nothing typed moves the platform
        connect(b, &QPushButton::clicked, this,
                [session, op] { HandOff(session, [session, op] { (session->*op)(); }); });
        buttons->addWidget(b, 1);
    };
    button(ctl::EStop, "平台急停", &ConsoleSession::EStop);
    button(ctl::EStopRelease, "取消急停", &ConsoleSession::EStopRelease);
    button(ctl::SelfTest, "平台自测", &ConsoleSession::ToggleSelfTest);
    button(ctl::SixAxisTest, "测试", &ConsoleSession::SixAxisTest);

    auto* caption = NewLabel(service_, QStringLiteral("推杆运动"));
    caption->setObjectName(QString::number(ctl::JogCaption));
    panel->addWidget(caption);
    auto* jog = new QHBoxLayout;
    panel->addLayout(jog);
    jogSlider_ = new QSlider(Qt::Vertical, service_);
    jogSlider_->setObjectName(QString::number(ctl::JogSlider));
    jogSlider_->setRange(0, 100);
    jogSlider_->setInvertedAppearance(true); // 0 at the top
    jogSlider_->setInvertedControls(true);
    jogSlider_->setFocusPolicy(Qt::NoFocus);
    // With the inverted appearance 100 is the bottom end. valueChanged is connected further down,
    // so setting the start value here sends no jog.
    jogSlider_->setValue(100);
    jog->addWidget(jogSlider_);
    auto* boxes = new QVBoxLayout;
    jog->addLayout(boxes);
    jog->addStretch();
    // The ids only name the boxes. What the session receives is the index in jogBoxes_, so box i
    // must stay tick i.
    const int boxIds[6] = {ctl::Jog1, ctl::Jog2, ctl::Jog3, ctl::Jog4, ctl::Jog5, ctl::Jog6};
    for (std::size_t i = 0; i < jogBoxes_.size(); ++i) {
        jogBoxes_[i] = new QCheckBox(QStringLiteral("%1号").arg(i + 1), service_);
        jogBoxes_[i]->setObjectName(QString::number(boxIds[i]));
        jogBoxes_[i]->setFocusPolicy(Qt::NoFocus);
        boxes->addWidget(jogBoxes_[i]);
    }
    // A change of the slider is what sends a jog; ticking a box alone sends nothing and counts
    // from the next change.
    connect(jogSlider_, &QSlider::valueChanged, this, &DiagnosticsWindow::Jog);
    // The cast is unchecked and leans on the constructor: item 0 is the left column and its last
    // item the stretch. With three groups and the stretch the count is 4, so the panel goes in at
    // index 3 and the stretch moves to 4.
    auto* left = static_cast<QBoxLayout*>(content_->layout()->itemAt(0)->layout());
    left->insertWidget(left->count() - 1, service_); // above the stretch
}

// Reads the widgets here, in the window's thread, and hands over copies, so the operation needs no
// widget when it runs in the session's thread.
void DiagnosticsWindow::Jog() {
    std::array<bool, 6> ticked{};
    for (std::size_t i = 0; i < jogBoxes_.size(); ++i)
        ticked[i] = jogBoxes_[i]->isChecked();
    const std::int32_t value = jogSlider_->value();
    ConsoleSession* session = &session_;
    HandOff(session, [session, value, ticked] { session->Jog(value, ticked); });
}

void DiagnosticsWindow::RequestSnapshot() {
    // One request at a time: a session busy with a flood answers late, and
    // the requests must not pile up behind it.
    if (pending_ && pendingSince_.elapsed() < 1000) return;
    // Render clears this flag when the answer arrives. Should none come, the check above lets a
    // new request through after 1000 ms, so a missing answer cannot stop the refresh for good.
    pending_ = true;
    pendingSince_.start();
    // The capture evaluates trace_->Next() now, in the window's thread; the session's thread gets
    // the number and does not touch the trace widget.
    HandOff(&session_, [s = &session_, since = trace_->Next()] { s->RequestSnapshot(since); });
}

void DiagnosticsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show fits the window here, so showing it again leaves its size and place
    // alone.
    if (!fitted_) {
        fitted_ = true;
        FitOnScreen();
    }
    // hideEvent stops the timer, so a running one means the window was already being refreshed and
    // its open request must be left as it is.
    if (refresh_.isActive()) return;
    refresh_.start();
    // A request left open from before the window was hidden must not hold back the one sent next,
    // which fills the window without waiting for a tick.
    pending_ = false;
    RequestSnapshot();
}

void DiagnosticsWindow::RenderProfile(const DiagnosticsSnapshot& s) {
    QString game = s.GameName.isEmpty() ? QStringLiteral("游戏：无")
                                        : QStringLiteral("游戏：%1").arg(s.GameName);
    if (!s.HasProfile)
        game += QStringLiteral("；配置：无（整个行程，100%）");
    else
        game += QStringLiteral("；配置：MotionPercent %1%，行程 %2..%3，限速 %4")
                    .arg(s.Profile.MotionPercent)
                    .arg(s.Profile.LowPulses)
                    .arg(s.Profile.HighPulses)
                    .arg(s.Profile.MaxStepPulses > 0
                             ? QStringLiteral("%1 脉冲/帧").arg(s.Profile.MaxStepPulses)
                             : QStringLiteral("无"));
    profile_->setText(game);
    // ProfileScale counts hundredths of a percent: 7550 reads as 75.50%.
    intensity_->setText(QStringLiteral("运动强度 %1%；生效比例 %2%；生效限速 %3")
                            .arg(s.IntensityPercent)
                            .arg(QString::number(s.ProfileScale / 100.0, 'f', 2))
                            .arg(s.StepLimit > 0 ? QStringLiteral("%1 脉冲/帧").arg(s.StepLimit)
                                                 : QStringLiteral("无")));
    // The two lists are a before and after only while the game's positions are in force. Otherwise
    // the commanded positions come from elsewhere and setting them beside the game's would
    // mislead.
    if (!s.GamePositionsInForce) {
        SetFigure(scaling_, QStringLiteral("游戏位置：无（斜坡、点动或维修工具的位置生效）"));
        return;
    }
    QString before;
    QString after;
    for (std::size_t i = 0; i < 6; ++i) {
        before += QStringLiteral(" %1").arg(s.GamePulses[i]);
        after += QStringLiteral(" %1").arg(s.CommandedPulses[i]);
    }
    SetFigure(scaling_,
              QStringLiteral("游戏位置 缩放前：%1\n游戏位置 缩放后：%2").arg(before, after));
}

// An answer already on its way may still be rendered while hidden; Render therefore checks
// isVisible before it fits the window.
void DiagnosticsWindow::hideEvent(QHideEvent* event) {
    // Closed or minimised: no more snapshots, nothing more to pay.
    refresh_.stop();
    QDialog::hideEvent(event);
}

void DiagnosticsWindow::Render(const kestrel::DiagnosticsSnapshot& s) {
    // Cleared first, so that the next tick may ask again.
    pending_ = false;
    if (const QString title = TitleFor(s); title != windowTitle()) setWindowTitle(title);
    trace_->Add(s.TraceFrom, s.Trace, s.AtUs, s.StrokeBottom, s.StrokeTop);

    // The stroke may run either way, but the bars' range and clamp need the lower end first:
    // bottom 5000 and top 1000 give 1000 to 5000.
    const int low = std::min(s.StrokeBottom, s.StrokeTop);
    const int high = std::max(s.StrokeBottom, s.StrokeTop);
    for (std::size_t i = 0; i < 6; ++i) {
        if (bars_[i]->minimum() != low || bars_[i]->maximum() != high)
            bars_[i]->setRange(low, high);
        // A progress bar repaints itself at once on a new value, each bar in a
        // pass and a flush of its own; held, the six join the window's one.
        if (const int v = std::clamp(s.SentPulses[i], low, high); v != bars_[i]->value()) {
            bars_[i]->setUpdatesEnabled(false);
            bars_[i]->setValue(v);
            bars_[i]->setUpdatesEnabled(true); // and asks for its repaint
        }
        // The figure shows the sent position as it is, while the bar is clamped: with a stroke of
        // 0 to 1000 and 1200 sent, the bar stands at 1000 and the text says 1200.
        SetFigure(positions_[i], QString::number(s.SentPulses[i]));
        // Behind the commanded position only while the speed limit holds it.
        SetFigure(commanded_[i], s.CommandedPulses[i] == s.SentPulses[i]
                                     ? QString()
                                     : QStringLiteral("→ %1（限速）").arg(s.CommandedPulses[i]));
    }
    QString frames = QString::number(s.FramesPerSecond, 'f', 1) +
                     QStringLiteral(" 帧/秒，已发出 ") + QString::number(s.FramesLeft);
    if (s.FramesFailed > 0)
        frames += QStringLiteral("，发送失败 ") + QString::number(s.FramesFailed);
    SetFigure(frames_, frames);
    SetFigure(intervals_, s.Intervals.Count == 0
                              ? QStringLiteral("帧间隔偏差 |间隔 − 50 ms|，最近一分钟：尚无")
                              : QStringLiteral("帧间隔偏差 |间隔 − 50 ms|，最近一分钟 %1 个：\n"
                                               "中位 %2    p99 %3    最大 %4")
                                    .arg(s.Intervals.Count)
                                    .arg(Ms(s.Intervals.MedianMs), Ms(s.Intervals.P99Ms),
                                         Ms(s.Intervals.MaxMs)));
    for (std::size_t k = 0; k < effects_.size(); ++k) {
        // Bit k belongs to the label numbered k + 1, so a word of 5 lights labels 1 and 3. Before
        // the first snapshot effectsShown_ is empty and all labels get their colour; later only
        // those whose bit has flipped.
        const bool on = (s.EffectWord >> k) & 1u;
        if (effectsShown_ && on == (((*effectsShown_) >> k) & 1u))
            continue; // a new palette repaints
        QPalette p = effects_[k]->palette();
        // An effect that is off takes the window's own background, leaving just its box and number
        // to see.
        p.setColor(QPalette::Window, on ? QColor(255, 170, 0) : palette().color(QPalette::Window));
        effects_[k]->setPalette(p);
        effects_[k]->setToolTip(on ? QStringLiteral("开") : QStringLiteral("关"));
    }
    // Stored after the loop, since the comparison inside it needs the previous word.
    effectsShown_ = s.EffectWord;

    for (std::size_t k = 1; k <= MessageKindCount; ++k) {
        const std::size_t kind = k % MessageKindCount;
        // Same order as in the constructor: k = 1 writes labels 0 and 1, the rate and total of
        // kind 1, and the last k writes those of kind 0.
        SetFigure(messageRows_[2 * (k - 1)], Rate(s.MessagesPerSecond[kind]));
        SetFigure(messageRows_[2 * (k - 1) + 1], QString::number(s.Messages[kind]));
    }
    for (std::size_t r = 0; r < DropRows().size(); ++r) {
        const DropRow& d = DropRows()[r];
        // The refused row has no reasons and shows this count alone. The empty or too long row
        // adds the endpoint's drops to its two reasons, so 4 and 1 with 2 from the endpoint show
        // 7.
        std::uint64_t n = d.Refused ? s.Refused : 0;
        if (d.Endpoint) n += s.EndpointDropped;
        for (DatagramReason reason : d.Reasons)
            n += s.Dropped[static_cast<std::size_t>(reason)];
        SetFigure(dropRows_[r], QString::number(n));
    }
    SetFigure(sender_, s.HaveSender
                           ? QStringLiteral("最近发送方：%1:%2%3")
                                 .arg(s.SenderAddress)
                                 .arg(s.SenderPort)
                                 .arg(s.SenderRefused ? QStringLiteral("（被拒绝）") : QString())
                           : QStringLiteral("最近发送方：尚无"));

    gate_->setText(s.Prepared ? QStringLiteral("准备：已准备，运动消息移动平台")
                              : QStringLiteral("准备：未准备，运动消息不移动平台"));
    ramp_->setText(QStringLiteral("斜坡：%1；自测：%2")
                       .arg(s.RampActive ? QStringLiteral("进行中") : QStringLiteral("无"),
                            s.SelfTestRunning ? QStringLiteral("运行中") : QStringLiteral("停止")));
    watch_->setText(WatchText(s));
    link_->setText(LinkText(s));
    // The first and last times are used only once an acknowledgement was counted. The note on
    // datagrams from outside the subnet is separate and can follow either text.
    SetFigure(ack_, (s.Acks == 0 ? QStringLiteral("控制器确认：未收到")
                                 : QStringLiteral("控制器确认：已收到 %1 次，首次 %2，最近 %3")
                                       .arg(s.Acks)
                                       .arg(SecondsAgo(s.AtMs, s.FirstAckMs),
                                            SecondsAgo(s.AtMs, s.LastAckMs))) +
                        (s.ControllerDatagramsRefused == 0
                             ? QString()
                             : QStringLiteral("；控制器子网以外的 %1 个数据报未采纳")
                                   .arg(s.ControllerDatagramsRefused)));

    SetFigure(recorder_, RecorderText(s.Recorder));
    SetFigure(interlocks_, InterlocksText(s));

    RenderProfile(s);

    // Gathers whether the row count or any cell changed; measuring the table is costly and is done
    // below only in that case.
    bool rowsChanged = false;
    if (s.SettingsPath.isEmpty())
        settingsFile_->setText(QStringLiteral("设置由程序给定"));
    else
        settingsFile_->setText((s.SettingsFileRead
                                    ? QStringLiteral("设置文件：\n")
                                    : QStringLiteral("设置文件无法读取，全部默认：\n")) +
                               s.SettingsPath);
    if (settings_->rowCount() != static_cast<int>(s.Settings.size())) {
        settings_->setRowCount(static_cast<int>(s.Settings.size()));
        rowsChanged = true;
    }
    for (std::size_t i = 0; i < s.Settings.size(); ++i) {
        const SettingInForce& e = s.Settings[i];
        const int r = static_cast<int>(i);
        // The |= keeps each SetCell call running; a short-circuiting || would skip the remaining
        // cells after the first change.
        rowsChanged |= SetCell(settings_, r, 0, e.Section + u'/' + e.Key);
        rowsChanged |= SetCell(settings_, r, 1, e.Value);
        rowsChanged |= SetCell(settings_, r, 2, SourceText(e.Source));
        rowsChanged |= SetCell(settings_, r, 3, e.Note);
    }
    if (rowsChanged) {
        settings_->resizeColumnsToContents();
        // Every setting in view at once: the table never scrolls.
        settings_->resizeRowsToContents();
        // Header, rows and the frame on both sides: a header of 25, rows of 600 together and a
        // frame of 1 give 627.
        settings_->setMinimumHeight(settings_->horizontalHeader()->sizeHint().height() +
                                    settings_->verticalHeader()->length() +
                                    2 * settings_->frameWidth());
        settings_->setMinimumWidth(settings_->horizontalHeader()->length() +
                                   2 * settings_->frameWidth());
        // The table's new minimum changes the size the content asks for, so a visible window is
        // fitted again; a hidden one is left alone.
        if (isVisible()) FitOnScreen();
    }
}

} // namespace kestrel
