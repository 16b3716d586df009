#include "ui/console_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyledItemDelegate>
#include <algorithm>
#include <map>

#include "service/log_categories.h"
#include "ui/about_dialog.h"
#include "ui/dark_look.h"
#include "ui/diagnostics_window.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/image_button.h"
#include "ui/input_box.h"
#include "ui/operator_texts.h"
#include "ui/resource_names.h"
#include "ui/seat_state_view.h"

namespace kestrel {

namespace {

// A list row is as wide as the list shows, never as its text: a longer name
// is then elided as the list asks, where it would otherwise run on past the
// edge and be cut.
class RowInView : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        if (const auto* view = qobject_cast<const QAbstractItemView*>(parent()))
            s.setWidth(std::min(s.width(), view->viewport()->width()));
        return s;
    }
};

const QColor TextGrey(200, 200, 200);
const QColor Black(0, 0, 0);
const QColor EditBorder(160, 160, 160);
// The platform's standard icon size, used while the window is minimised.
constexpr int IconPixels = 32;

Qt::Alignment AlignmentOf(TextAlign a) {
    switch (a) {
    case TextAlign::Centre:
        return Qt::AlignHCenter | Qt::AlignTop;
    case TextAlign::Right:
        return Qt::AlignRight | Qt::AlignTop;
    case TextAlign::Left:
        break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

} // namespace

// Maps a box id to the field it shows, as a reference into the caller's MotionInputs, so one table
// serves both reading in ShowInputs and writing in ReadBoxes. An id without a case falls to PoseZ,
// so a new box needs its own case here or it would overwrite that field.
std::int32_t& BoxField(MotionInputs& m, int boxId) {
    switch (boxId) {
    case ctl::HandleFront:
        return m.HandleFront;
    case ctl::HandleBack:
        return m.HandleBack;
    case ctl::HandleLeft:
        return m.HandleLeft;
    case ctl::HandleRight:
        return m.HandleRight;
    case ctl::ThreeAxis1:
        return m.ThreeAxis[0];
    case ctl::ThreeAxis2:
        return m.ThreeAxis[1];
    case ctl::ThreeAxis3:
        return m.ThreeAxis[2];
    case ctl::SixAxis1:
        return m.SixAxis[0];
    case ctl::SixAxis2:
        return m.SixAxis[1];
    case ctl::SixAxis3:
        return m.SixAxis[2];
    case ctl::SixAxis4:
        return m.SixAxis[3];
    case ctl::SixAxis5:
        return m.SixAxis[4];
    case ctl::SixAxis6:
        return m.SixAxis[5];
    case ctl::PoseU:
        return m.PoseU;
    case ctl::PoseV:
        return m.PoseV;
    case ctl::PoseW:
        return m.PoseW;
    case ctl::PoseX:
        return m.PoseX;
    case ctl::PoseY:
        return m.PoseY;
    default:
        return m.PoseZ;
    }
}

ConsoleWindow::ConsoleWindow(ConsoleSession& session, QString background, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      session_(session), backgroundFile_(std::move(background)) {
    appIcon_ = QIcon(QString::fromUtf8(res::ApplicationIcon));
    buttonImages_ = {QPixmap(QString::fromUtf8(res::ExitButtonImage)),
                     QPixmap(QString::fromUtf8(res::PrepareButtonImage)),
                     QPixmap(QString::fromUtf8(res::RiseButtonImage)),
                     QPixmap(QString::fromUtf8(res::FallButtonImage))};
    setWindowTitle(QString::fromUtf8(AppName));
    CreateControls();
    qApp->installEventFilter(this);
    connect(&session_, &ConsoleSession::statusChanged, this,
            [this](OperatorStatus status) { ShowStatus(QString::fromUtf8(StatusText(status))); });
    // Queued when the session runs in its own thread, as every signal here;
    // the state is copied into the event.
    connect(&session_, &ConsoleSession::seatStateChanged, this, &ConsoleWindow::ShowSeatState);
    connect(&session_, &ConsoleSession::intensityChanged, this, &ConsoleWindow::ShowIntensity);
    ConnectRideTimer();
    connect(&session_, &ConsoleSession::inputsChanged, this,
            qOverload<const MotionInputs&>(&ConsoleWindow::ShowInputs));
    connect(&session_, &ConsoleSession::exitAnswered, this, [this](bool mayClose) {
        if (mayClose) accept();
    });
    connect(&session_, &ConsoleSession::endpointFailed, this, [this](Endpoint endpoint) {
        const EndpointAlert alert = EndpointFailedAlert(endpoint);
        ShowMessage(QString::fromUtf8(alert.Text), QString::fromUtf8(alert.Caption), false);
    });
    connect(&session_, &ConsoleSession::strokeCannotMove, this,
            [this](std::int32_t bottom, std::int32_t top) {
                ShowMessage(QString::fromUtf8(StrokeErrorText).arg(bottom).arg(top),
                            QString::fromUtf8(StrokeErrorCaption), true);
            });
}

ConsoleWindow::~ConsoleWindow() {
    qApp->removeEventFilter(this);
}

void ConsoleWindow::CreateControls() {
    const QFont dialogFont = DialogFont();
    setFont(dialogFont);
    const DialogBaseUnits base = DialogUnits();
    const UnitRect client = UnitsToPixels(MainWindowSize, base);
    setFixedSize(client.W, client.H);

    QPalette look = palette();
    look.setColor(QPalette::Window, Black);
    look.setColor(QPalette::WindowText, TextGrey);
    look.setColor(QPalette::Base, Black);
    look.setColor(QPalette::Text, TextGrey);
    look.setColor(QPalette::Button, Black);
    look.setColor(QPalette::ButtonText, Black);
    setPalette(look);
    setAutoFillBackground(true);

    std::map<int, QWidget*>& byId = controlsById_;
    for (const ControlTemplate& t : MainWindowTemplate()) {
        const QString text = QString::fromUtf8(t.Text);
        QWidget* w = nullptr;
        switch (t.Kind) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(text, this);
            b->setAutoDefault(false);
            w = b;
            break;
        }
        case ControlKind::BitmapButton: {
            auto* b = new ImageButton(this);
            b->setText(text);
            w = b;
            break;
        }
        case ControlKind::Label: {
            auto* l = new QLabel(text, this);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(AlignmentOf(t.Align));
            l->setAutoFillBackground(true); // grey on a black box over the tiles
            w = l;
            break;
        }
        case ControlKind::Edit: {
            auto* e = new QLineEdit(this);
            e->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            // The border is drawn from the window colour; grey keeps it
            // visible around the black box.
            QPalette p = e->palette();
            p.setColor(QPalette::Window, EditBorder);
            e->setPalette(p);
            w = e;
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::Slider:
            break; // the service tools' kinds: the diagnostics window builds those
        case ControlKind::ListBox: {
            auto* l = new QListWidget(this);
            l->setFrameShape(QFrame::NoFrame);
            l->setSortingEnabled(false);
            l->setSelectionMode(QAbstractItemView::SingleSelection);
            l->setEditTriggers(QAbstractItemView::NoEditTriggers);
            l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            l->verticalScrollBar()->setPalette(QApplication::palette());
            // A name too long for the row keeps its start and its end (where
            // "（儿童）" tells two entries apart); the whole name is on hover.
            l->setTextElideMode(Qt::ElideMiddle);
            l->setItemDelegate(new RowInView(l));
            w = gameList_ = l;
            break;
        }
        case ControlKind::SeatPanel:
            w = seatView_ = new SeatStateView(this);
            break;
        case ControlKind::Icon:
            break;
        }
        if (w == nullptr) continue;
        const UnitRect r = UnitsToPixels(t.Rect, base);
        w->setGeometry(r.X, r.Y, r.W, r.H);
        if (t.Id != 0) {
            w->setObjectName(QString::number(t.Id));
            byId[t.Id] = w;
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            ShowWholeText(l);
        }
        if (!t.Shown) w->hide();
    }

    imageButtons_ = {
        static_cast<ImageButton*>(byId[ctl::Exit]), static_cast<ImageButton*>(byId[ctl::Prepare]),
        static_cast<ImageButton*>(byId[ctl::Rise]), static_cast<ImageButton*>(byId[ctl::Fall])};
    statusLabel_ = static_cast<QLabel*>(byId[ctl::Status]);

    for (const int id : InputBoxes)
        boxes_.push_back(static_cast<QLineEdit*>(byId[id]));

    const auto route = [this, &byId](int id, void (ConsoleSession::*op)()) {
        connect(static_cast<QAbstractButton*>(byId[id]), &QAbstractButton::clicked, this,
                [this, op] { Command([s = &session_, op] { (s->*op)(); }); });
    };
    connect(imageButtons_[0], &QAbstractButton::clicked, this, &ConsoleWindow::OnExit);
    route(ctl::Rise, &ConsoleSession::Rise);
    route(ctl::Fall, &ConsoleSession::Fall);
    route(ctl::Prepare, &ConsoleSession::Prepare);

    // Every click on an entry is a choice, the selected one included: each
    // starts another instance of its game.
    connect(gameList_, &QListWidget::clicked, this, [this] { OnGameListChoice(); });
    connect(gameList_, &QListWidget::itemSelectionChanged, this, [this] {
        if (gameList_->selectedItems().isEmpty()) OnGameListChoice();
    });
}

QWidget* ConsoleWindow::Control(int id) const {
    const auto it = controlsById_.find(id);
    return it == controlsById_.end() ? nullptr : it->second;
}

int ConsoleWindow::Run() {
    Initialise();
    return exec();
}

// Does its work once; a later call returns at the first line, so the session gets Start a single
// time. The boxes are filled and the look applied before Start, whose results arrive as signals
// and change what is shown.
bool ConsoleWindow::Initialise() {
    if (initialised_) return true;
    initialised_ = true;
    ShowInputs();
    setWindowIcon(appIcon_);
    setWindowTitle(QString::fromUtf8(WindowTitle));
    QPixmap tile;
    if (tile.load(backgroundFile_, "BMP")) {
        background_ = tile;
        backgroundBrush_ = QBrush(background_);
    }
    ApplyWindowLook();
    // Settings, endpoints (their failure boxes come back as alerts), output
    // cycle.
    Command([s = &session_] { s->Start(); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    return true;
}

void ConsoleWindow::ShowStatus(const QString& text) {
    if (statusLabel_ != nullptr) statusLabel_->setText(text);
}

void ConsoleWindow::ShowSeatState(const SeatState& state) {
    if (seatView_ != nullptr) seatView_->Show(state);
}

void ConsoleWindow::ShowInputs(const MotionInputs& inputs) {
    shownInputs_ = inputs;
    ShowInputs();
}

void ConsoleWindow::ShowInputs() {
    for (std::size_t k = 0; k < boxes_.size(); ++k) {
        QLineEdit* box = boxes_[k];
        const QString text = QString::number(BoxField(shownInputs_, InputBoxes[k]));
        // Rewriting an unchanged box would restart its caret and redraw it
        // on every motion message.
        if (box->text() != text) box->setText(text);
    }
}

// Fills inputs from the boxes and returns false, after a message, at the first failure. If the
// third box is bad, the first two hold the typed numbers and the rest the values last shown. The
// range check covers HandleFront alone, comes after all boxes are read, and leaves the rejected
// value in inputs, so callers must look at the result.
bool ConsoleWindow::ReadBoxes(MotionInputs& inputs) {
    // Boxes read before a bad one keep their values, as the platform does.
    inputs = shownInputs_;
    for (std::size_t k = 0; k < boxes_.size(); ++k) {
        const std::optional<std::int32_t> value = ParseInputBox(boxes_[k]->text());
        if (!value) {
            ShowMessage(NotAnIntegerMessage(), QString::fromUtf8(AppName), true);
            return false;
        }
        BoxField(inputs, InputBoxes[k]) = *value;
    }
    if (inputs.HandleFront < 0 || inputs.HandleFront > RawInputMax) {
        ShowMessage(IntegerRangeMessage(0, RawInputMax), QString::fromUtf8(AppName), true);
        return false;
    }
    return true;
}

// Sends the values even when ReadBoxes reports a failure, so the session then gets typed and last
// shown values mixed; the caller learns of the failure from the return value.
bool ConsoleWindow::ReadInputs() {
    MotionInputs inputs;
    const bool ok = ReadBoxes(inputs);
    Command([s = &session_, inputs] { s->SetInputs(inputs); });
    return ok;
}

void ConsoleWindow::SetGameNames(const QStringList& names) {
    gameList_->clear();
    gameList_->addItems(names);
    for (int i = 0; i < gameList_->count(); ++i)
        gameList_->item(i)->setToolTip(names[i]);
}

// Turns the list's selection into a game index. With nothing selected it goes back to index 0 and
// emits nothing. Otherwise the row is capped: if MaxListedGames were 8, rows 7 and 9 would both be
// sent as 7.
void ConsoleWindow::OnGameListChoice() {
    const QModelIndexList selected = gameList_->selectionModel()->selectedIndexes();
    selectedGame_ = selected.isEmpty() ? -1 : selected.front().row();
    if (selectedGame_ < 0) {
        selectedGame_ = 0;
        return;
    }
    if (selectedGame_ > MaxListedGames - 1) selectedGame_ = MaxListedGames - 1;
    emit gameChosen(selectedGame_);
}

void ConsoleWindow::ShowGameStartFailed() {
    ShowStatus(QString::fromUtf8(GameStartFailedStatus));
    // The session's next status must replace this one, even the same text
    // it showed before.
    Command([s = &session_] { s->ForgetShownStatus(); });
}

// Shows an intensity below 100 in the status line and puts the earlier text back at 100. Suppose
// the line says A: at 80, A is saved and the intensity shown; at 60 the line already starts with
// the intensity text, so A stays saved; at 100, A returns. If status B arrived in between, 100
// leaves B alone. This works only while IntensityStatusText begins with IntensityEntryText.
void ConsoleWindow::ShowIntensity(std::int32_t percent) {
    const bool wasShown = statusLabel_ != nullptr &&
                          statusLabel_->text().startsWith(QString::fromUtf8(IntensityEntryText));
    intensity_ = percent;
    if (percent < 100) {
        if (!wasShown && statusLabel_ != nullptr) underIntensity_ = statusLabel_->text();
        ShowStatus(IntensityStatusText(percent));
    } else if (wasShown) {
        ShowStatus(underIntensity_); // what it said before, unless something said more since
    }
}

// Only asks the session; intensity_ changes when intensityChanged comes back, so the menu's tick
// shows the value the session reported.
void ConsoleWindow::ChooseIntensity(std::int32_t percent) {
    Command([s = &session_, percent] { s->SetIntensity(percent); });
}

void ConsoleWindow::ChooseRideTimer(std::int32_t minutes) {
    Command([s = &session_, minutes] { s->SetRideTimer(minutes, QStringLiteral("operator")); });
}

void ConsoleWindow::ConnectRideTimer() {
    // The ride's status lines are the window's words over the session's
    // line: the session's next status must replace them.
    const auto show = [this](const char* text) {
        ShowStatus(QString::fromUtf8(text));
        Command([s = &session_] { s->ForgetShownStatus(); });
    };
    connect(&session_, &ConsoleSession::rideOneMinuteLeft, this,
            [show] { show(RideOneMinuteStatus); });
    connect(&session_, &ConsoleSession::rideEnded, this, [show] { show(RideEndedStatus); });
}

void ConsoleWindow::AddRideTimerMenu(QMenu& menu) {
    QMenu* ride = menu.addMenu(QString::fromUtf8(RideTimerEntryText));
    ride->setPalette(DarkPalette());
    for (const int m : RideTimerChoices)
        ride->addAction(RideTimerChoiceText(m))->setData(m);
    ride->addSeparator();
    ride->addAction(QString::fromUtf8(RideTimerCancelText))->setData(0);
    connect(ride, &QMenu::triggered, this,
            [this](QAction* a) { ChooseRideTimer(a->data().toInt()); });
}

// Widens the status label until the longest status text fits, and never narrows it. The growth is
// split between both sides to keep the label's centre: 51 missing pixels move the left edge by 25
// and the right edge by 26. It measures with the label's font, so that must be set first.
void ConsoleWindow::FitStatusLine() {
    if (statusLabel_ == nullptr) return;
    const QFontMetrics m(statusLabel_->font());
    int widest = 0;
    for (const QString& t : AllStatusTexts())
        widest = std::max(widest, m.horizontalAdvance(t));
    // Glyphs of a bold face reach a little past their advance: one average
    // character more, so that the last one is never cut.
    widest += m.averageCharWidth();
    const int extra = widest - statusLabel_->width();
    if (extra <= 0) return;
    QRect r = statusLabel_->geometry();
    r.setLeft(r.left() - extra / 2);
    r.setRight(r.right() + extra - extra / 2);
    statusLabel_->setGeometry(r);
}

void ConsoleWindow::ApplyWindowLook() {
    ApplyFonts();
    for (std::size_t i = 0; i < imageButtons_.size(); ++i) {
        imageButtons_[i]->LoadBitmaps(buttonImages_[i]);
        imageButtons_[i]->SizeToContent();
    }
}

void ConsoleWindow::ApplyFonts() {
    if (!fonts_) {
        fonts_.emplace();
        const WindowFonts& f = *fonts_;
        // The assignments in their order; the status line gets the large font
        // and then the status font, so it ends with the status font. Only the
        // final font of each control is kept.
        const std::pair<int, const QFont*> assignments[] = {
            {ctl::Status, &f.Large},
            // The list in the status line's font: a name of 16 Chinese
            // characters reads whole.
            {ctl::GameList, &f.Status},
            {ctl::Status, &f.Status},
            {ctl::Exit, &f.Button},
        };
        for (const auto& [id, font] : assignments) {
            QWidget* w = Control(id);
            if (w == nullptr) continue;
            auto it = std::find_if(fontPlan_.begin(), fontPlan_.end(),
                                   [w](const auto& e) { return e.first == w; });
            if (it == fontPlan_.end())
                fontPlan_.emplace_back(w, font);
            else
                it->second = font;
        }
        for (const auto& [w, font] : fontPlan_)
            KeepOneLine(w, *font);
        if (statusLabel_ != nullptr) {
            statusLabel_->setFont(f.Status);
            FitStatusLine();
        }
        if (seatView_ != nullptr) seatView_->SetFonts(f.Seat, f.Status, f.Status, f.Small);
    }
    // Set only where it differs, so re-applying from the paint handler never
    // asks for another paint.
    for (const auto& [w, font] : fontPlan_)
        if (w->font() != *font) w->setFont(*font);
}

void ConsoleWindow::ReloadButtonImages() {
    for (std::size_t i = 0; i < imageButtons_.size(); ++i)
        imageButtons_[i]->LoadBitmaps(buttonImages_[i]);
}

void ConsoleWindow::OnExit() {
    // The session takes the boxes and stops the cycle; the window closes
    // when it answers, and stays (with the cycle running) when a box was
    // not a number.
    MotionInputs inputs;
    const bool ok = ReadBoxes(inputs);
    Command([s = &session_, inputs, ok] { s->RequestExit(inputs, ok); });
}

void ConsoleWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

// Blocks the caller until the box is closed, but runs an event loop, so session signals can still
// change the window meanwhile. The box has no parent and so lies outside AddressedToWindow: keys
// work in it.
void ConsoleWindow::ShowMessage(const QString& text, const QString& caption, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                    QMessageBox::Ok);
    box.exec();
}

// isAncestorOf stops at window borders, so a dialog or menu opened with this window as parent does
// not count, and Escape still closes the context menu. Objects that are not widgets give false.
bool ConsoleWindow::AddressedToWindow(QObject* watched) const {
    auto* w = qobject_cast<QWidget*>(watched);
    return w != nullptr && (w == this || isAncestorOf(w));
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so that no shortcut acts on it either; the key press that
        // follows is dropped below.
        if (!AddressedToWindow(watched)) break;
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::InputMethod:
        // No key works in the window: the boxes take values only from the
        // platform and from the mouse, and Enter or Escape must not close it.
        if (AddressedToWindow(watched)) return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// The title bar's route: the cycle is stopped first, then QDialog's handler rejects the visible
// dialog, which leads to done.
void ConsoleWindow::closeEvent(QCloseEvent* event) {
    Command([s = &session_] { s->StopOutputCycle(); });
    QDialog::closeEvent(event);
}

// Both accept and reject pass through here, which makes it the one place for the final Shutdown.
// The diagnostics window was given the same session, so it is closed first.
void ConsoleWindow::done(int result) {
    if (diagnostics_ != nullptr) diagnostics_->close();
    QDialog::done(result);
    // The session's timers and endpoints end with the window.
    Command([s = &session_] { s->Shutdown(); });
}

void ConsoleWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The title bar's menu belongs to the window manager here, so the about
    // entry is offered where the operator clicks instead.
    QMenu menu(this);
    // A popup is a window of its own and takes no palette from this one.
    menu.setPalette(DarkPalette());
    QAction* about = menu.addAction(QString::fromUtf8(AboutEntryText));
    QAction* diagnostics = menu.addAction(QString::fromUtf8(DiagnosticsEntryText));
    QMenu* intensity = menu.addMenu(QString::fromUtf8(IntensityEntryText));
    intensity->setPalette(DarkPalette());
    for (const std::int32_t p : IntensityChoices) {
        QAction* a = intensity->addAction(IntensityChoiceText(p));
        a->setCheckable(true);
        a->setChecked(p == intensity_);
        a->setData(p);
    }
    connect(intensity, &QMenu::triggered, this,
            [this](QAction* a) { ChooseIntensity(a->data().toInt()); });
    AddRideTimerMenu(menu);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about)
        ShowAbout();
    else if (chosen == diagnostics)
        OpenDiagnostics();
}

// The mode is remembered as well, because the diagnostics window may not exist yet;
// OpenDiagnostics hands it over on creation.
void ConsoleWindow::SetServiceMode(bool on) {
    serviceMode_ = on;
    if (diagnostics_ != nullptr) diagnostics_->SetServiceMode(on);
}

void ConsoleWindow::OpenDiagnostics() {
    if (diagnostics_ == nullptr) {
        // A child of this window, so that this window's modal loop lets it
        // take clicks, and it goes when this window goes.
        diagnostics_ = new DiagnosticsWindow(session_, this);
        diagnostics_->SetServiceMode(serviceMode_);
    }
    diagnostics_->show();
    diagnostics_->raise();
    diagnostics_->activateWindow();
}

// Minimised, the window draws its icon alone; without a tile it draws nothing; otherwise it draws
// the tile and then applies fonts and button images again.
void ConsoleWindow::paintEvent(QPaintEvent*) {
    if (isMinimized()) {
        QPainter p(this);
        // Centred, with an odd pixel going to the left and top: a width of 200 gives x = 169 / 2 =
        // 84, and 201 gives 85.
        appIcon_.paint(&p, (width() - IconPixels + 1) / 2, (height() - IconPixels + 1) / 2,
                       IconPixels, IconPixels);
        return;
    }
    if (background_.isNull()) return; // the black of the window's palette stays
    {
        QPainter p(this);
        p.setPen(QPen(Black, 1));
        p.setBrush(backgroundBrush_);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    ApplyFonts();
    ReloadButtonImages();
}

void ConsoleWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored; the
    // focus is then left where it was instead of going to the Exit button.
    if (event->spontaneous()) return;
    imageButtons_[0]->setFocus(Qt::OtherFocusReason);
    raise();
    activateWindow();
}

} // namespace kestrel
