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
#include <algorithm>
#include <map>

#include "session/log_categories.h"
#include "ui/about_dialog.h"
#include "ui/diagnostics_window.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/image_button.h"
#include "ui/input_box.h"
#include "ui/operator_texts.h"

namespace kestrel {

namespace {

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

ConsoleWindow::ConsoleWindow(ConsoleSession& session, QString background, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      session_(session), backgroundFile_(std::move(background)) {
    appIcon_ = QIcon(QStringLiteral(":/res/128.png"));
    buttonImages_ = {
        QPixmap(QStringLiteral(":/res/190.bmp")), QPixmap(QStringLiteral(":/res/203.bmp")),
        QPixmap(QStringLiteral(":/res/194.bmp")), QPixmap(QStringLiteral(":/res/195.bmp"))};
    setWindowTitle(QString::fromUtf8(AppName));
    CreateControls();
    qApp->installEventFilter(this);
    connect(&session_, &ConsoleSession::statusChanged, this, &ConsoleWindow::ShowStatus);
    connect(&session_, &ConsoleSession::inputsChanged, this,
            qOverload<const MotionInputs&>(&ConsoleWindow::ShowInputs));
    connect(&session_, &ConsoleSession::exitAnswered, this, [this](bool mayClose) {
        if (mayClose) accept();
    });
    connect(
        &session_, &ConsoleSession::alertRaised, this,
        [this](const QString& text, const QString& caption) { ShowMessage(text, caption, false); });
}

ConsoleWindow::~ConsoleWindow() {
    qApp->removeEventFilter(this);
}

void ConsoleWindow::CreateControls() {
    const QFont dialogFont = DialogFont();
    setFont(dialogFont);
    const DialogBaseUnits base = DialogUnits();
    const UnitRect client = UnitsToPixels(MainWindowSize, base);
    setFixedSize(client.w, client.h);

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
    int jogIndex = 0;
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
        case ControlKind::CheckBox: {
            auto* c = new QCheckBox(text, this);
            QPalette p = c->palette();
            p.setColor(QPalette::WindowText, Black);
            c->setPalette(p);
            jogBoxes_[static_cast<std::size_t>(jogIndex++)] = c;
            w = c;
            break;
        }
        case ControlKind::Slider: {
            auto* s = new QSlider(Qt::Vertical, this);
            s->setRange(0, 100);
            s->setInvertedAppearance(true); // 0 at the top
            s->setInvertedControls(true);
            s->setTickPosition(QSlider::NoTicks);
            w = jogSlider_ = s;
            break;
        }
        case ControlKind::ListBox: {
            auto* l = new QListWidget(this);
            l->setFrameShape(QFrame::NoFrame);
            l->setSortingEnabled(false);
            l->setSelectionMode(QAbstractItemView::SingleSelection);
            l->setEditTriggers(QAbstractItemView::NoEditTriggers);
            l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            l->verticalScrollBar()->setPalette(QApplication::palette());
            w = gameList_ = l;
            break;
        }
        case ControlKind::Icon:
            break;
        }
        if (w == nullptr) continue;
        const UnitRect r = UnitsToPixels(t.Rect, base);
        w->setGeometry(r.x, r.y, r.w, r.h);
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

    // The boxes in binding order, the order of InputBoxField.
    const int order[InputBoxCount] = {
        ctl::HandleFront, ctl::HandleBack, ctl::HandleLeft, ctl::HandleRight, ctl::ThreeAxis1,
        ctl::ThreeAxis2,  ctl::ThreeAxis3, ctl::SixAxis1,   ctl::SixAxis2,    ctl::SixAxis3,
        ctl::SixAxis4,    ctl::SixAxis5,   ctl::SixAxis6,   ctl::PoseU,       ctl::PoseV,
        ctl::PoseW,       ctl::PoseX,      ctl::PoseY,      ctl::PoseZ,
    };
    for (const int id : order)
        boxes_.push_back(static_cast<QLineEdit*>(byId[id]));

    const auto route = [this, &byId](int id, void (ConsoleSession::*op)()) {
        connect(static_cast<QAbstractButton*>(byId[id]), &QAbstractButton::clicked, this,
                [this, op] { Command([s = &session_, op] { (s->*op)(); }); });
    };
    connect(imageButtons_[0], &QAbstractButton::clicked, this, &ConsoleWindow::OnExit);
    route(ctl::Rise, &ConsoleSession::Rise);
    route(ctl::Fall, &ConsoleSession::Fall);
    route(ctl::Prepare, &ConsoleSession::Prepare);
    route(ctl::SelfTest, &ConsoleSession::ToggleSelfTest);
    route(ctl::EStopRelease, &ConsoleSession::EStopRelease);
    route(ctl::EStop, &ConsoleSession::EStop);
    route(ctl::SixAxisTest, &ConsoleSession::SixAxisTest);
    connect(static_cast<QAbstractButton*>(byId[ctl::Cancel]), &QAbstractButton::clicked, this,
            &QDialog::reject);

    // Every click on an entry is a choice, the selected one included: each
    // starts another instance of its game.
    connect(gameList_, &QListWidget::clicked, this, [this] { OnGameListChoice(); });
    connect(gameList_, &QListWidget::itemSelectionChanged, this, [this] {
        if (gameList_->selectedItems().isEmpty()) OnGameListChoice();
    });
    // Queued, so that a position written by ShowInputs never reads the boxes
    // back before ShowInputs has written them.
    connect(
        jogSlider_, &QSlider::valueChanged, this,
        [this] {
            if (jogSlider_->isVisible()) ActuatorJog();
        },
        Qt::QueuedConnection);
}

QWidget* ConsoleWindow::Control(int id) const {
    const auto it = controlsById_.find(id);
    return it == controlsById_.end() ? nullptr : it->second;
}

int ConsoleWindow::Run() {
    Initialise();
    return exec();
}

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
    // The slider starts at the top. SliderValue is taken from it only at the
    // next read-back, so placing it moves no actuator.
    jogSlider_->setValue(100);
    jogSlider_->update();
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

void ConsoleWindow::ShowInputs(const MotionInputs& inputs) {
    shownInputs_ = inputs;
    ShowInputs();
}

void ConsoleWindow::ShowInputs() {
    jogSlider_->setValue(sliderValue_);
    jogSlider_->update();
    for (int k = 0; k < InputBoxCount; ++k) {
        QLineEdit* box = boxes_[static_cast<std::size_t>(k)];
        const QString text = QString::number(InputBoxField(shownInputs_, k));
        // Rewriting an unchanged box would restart its caret and redraw it
        // on every motion message.
        if (box->text() != text) box->setText(text);
    }
}

bool ConsoleWindow::ReadBoxes(InputBoxValues& values, int& count) {
    count = 0;
    const int position = jogSlider_->value();
    if (position < 0 || position > 100) {
        ShowMessage(IntegerRangeMessage(0, 100), QString::fromUtf8(AppName), true);
        return false;
    }
    sliderValue_ = position;
    // Boxes read before a bad one keep their values, as the platform does.
    for (const QLineEdit* box : boxes_) {
        const std::optional<std::int32_t> value = ParseInputBox(box->text());
        if (!value) {
            ShowMessage(NotAnIntegerMessage(), QString::fromUtf8(AppName), true);
            return false;
        }
        values[static_cast<std::size_t>(count++)] = *value;
    }
    const std::int32_t front = values[0]; // the front handle's box comes first
    if (front < 0 || front > RawInputMax) {
        ShowMessage(IntegerRangeMessage(0, RawInputMax), QString::fromUtf8(AppName), true);
        return false;
    }
    return true;
}

bool ConsoleWindow::ReadInputs() {
    InputBoxValues values{};
    int count = 0;
    const bool ok = ReadBoxes(values, count);
    Command([s = &session_, values, count] { s->ApplyInputBoxes(values, count); });
    return ok;
}

void ConsoleWindow::ActuatorJog() {
    // A read-back message box runs its own loop in which the slider may draw
    // again; one jog at a time.
    if (jogging_) return;
    jogging_ = true;
    ReadInputs();
    jogging_ = false;
    std::array<bool, 6> ticked{};
    for (std::size_t i = 0; i < jogBoxes_.size(); ++i)
        ticked[i] = jogBoxes_[i]->isChecked();
    Command([s = &session_, slider = sliderValue_, ticked] { s->Jog(slider, ticked); });
}

void ConsoleWindow::SetGameNames(const QStringList& names) {
    gameList_->clear();
    gameList_->addItems(names);
}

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
            {ctl::Status, &f.Large},  {ctl::GameList, &f.Large}, {ctl::Jog1, &f.Small},
            {ctl::Jog2, &f.Small},    {ctl::Jog3, &f.Small},     {ctl::Jog4, &f.Small},
            {ctl::Jog5, &f.Small},    {ctl::Jog6, &f.Small},     {ctl::JogCaption, &f.Status},
            {ctl::Status, &f.Status}, {ctl::Exit, &f.Button},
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
    InputBoxValues values{};
    int count = 0;
    const bool ok = ReadBoxes(values, count);
    Command([s = &session_, values, count, ok] { s->RequestExit(values, count, ok); });
}

void ConsoleWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

void ConsoleWindow::ShowMessage(const QString& text, const QString& caption, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                    QMessageBox::Ok);
    box.exec();
}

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
    case QEvent::Paint:
        if (watched == jogSlider_ && jogSlider_->isVisible()) ActuatorJog();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    Command([s = &session_] { s->StopOutputCycle(); });
    QDialog::closeEvent(event);
}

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
    QAction* about = menu.addAction(QString::fromUtf8(AboutEntryText));
    QAction* diagnostics = menu.addAction(QString::fromUtf8(DiagnosticsEntryText));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == about)
        ShowAbout();
    else if (chosen == diagnostics)
        OpenDiagnostics();
}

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

void ConsoleWindow::paintEvent(QPaintEvent*) {
    if (isMinimized()) {
        QPainter p(this);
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
    if (event->spontaneous()) return;
    imageButtons_[0]->setFocus(Qt::OtherFocusReason);
    raise();
    activateWindow();
}

} // namespace kestrel
