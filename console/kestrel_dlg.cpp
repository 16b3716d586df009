/*
 * Builds the operator's window from a control template and ties it to the controller it owns.
 * Construction makes the widgets and binds the number boxes to the controller's motion inputs;
 * DoModal then loads the files, opens the endpoints, starts the output cycle and runs the dialog
 * loop. ShowInputs copies inputs to the boxes and ReadInputs copies them back, the latter before a
 * jog and on exit. An event filter on the application drops key input to the window and turns each
 * repaint of the visible slider into a jog. Every way of closing ends in done, which stops the
 * timers.
 */
#include "console/kestrel_dlg.h"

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
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <algorithm>
#include <map>

#include "console/about_dlg.h"
#include "console/bitmap_button.h"
#include "console/dialog_template.h"
#include "console/dialog_units.h"
#include "console/input_box.h"
#include "core/ini_reader.h"
#include "core/settings.h"

namespace kestrel {

namespace {

const QColor TextGrey(200, 200, 200);
const QColor Black(0, 0, 0);
const QColor EditBorder(160, 160, 160);
// The platform's standard icon size, used while the window is minimised.
constexpr int IconPixels = 32;

Qt::Alignment AlignmentOf(TextAlign a) {
    switch (a) {
    case TextAlign::Centre: return Qt::AlignHCenter | Qt::AlignTop;
    case TextAlign::Right: return Qt::AlignRight | Qt::AlignTop;
    // Left shares the final return, so a value outside the enumeration is also laid out left and
    // top.
    case TextAlign::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignTop;
}

// The layout was drawn with a dialog face whose Chinese glyphs are a little
// narrower than the ones available here; a caption that would be cut is
// condensed just enough to show whole.
void CondenseToFit(QLabel* label) {
    // The label must already have its final width. With 80 pixels available and 100 needed the
    // stretch becomes 100 * 80 / 100 = 80 percent. It never goes below 50, so a caption needing
    // more than twice the width is still cut. An empty caption needs 0 pixels and returns before
    // the division.
    const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    if (needed <= label->width() || needed <= 0) return;
    QFont f = label->font();
    f.setStretch(qMax(50, 100 * label->width() / needed));
    label->setFont(f);
}

} // namespace

ConsoleFiles ConsoleFiles::Installed() {
    return {ParametersFile(CatalogueFileName), ParametersFile(SettingsFileName),
            QStringLiteral("Black.bmp")};
}

ConsoleFiles ConsoleFiles::InFolder(const std::string& folder) {
    // The file names are appended directly, so the folder gets a closing slash only when it lacks
    // one: "/opt/a" and "/opt/a/" give the same paths.
    const std::string base = folder.ends_with('/') ? folder : folder + '/';
    return {base + std::string(CatalogueFileName), base + std::string(SettingsFileName),
            QStringLiteral("Black.bmp")};
}

CKestrelDlg::CKestrelDlg(ConsoleFiles files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      files_(std::move(files)) {
    // The timers in the base class deliver their ticks through this pointer, so it is set before
    // anything can start one.
    Attach(controller);
    appIcon_ = QIcon(QStringLiteral(":/res/128.png"));
    // Kept in the order of imageButtons_, since images and buttons are later paired by index
    // alone.
    buttonImages_ = {QPixmap(QStringLiteral(":/res/190.bmp")), QPixmap(QStringLiteral(":/res/203.bmp")),
                     QPixmap(QStringLiteral(":/res/194.bmp")), QPixmap(QStringLiteral(":/res/195.bmp"))};
    setWindowTitle(QString::fromUtf8(AppName));
    CreateControls();
    // Installed on the application, the filter sees the events of every widget before the widget
    // does. It comes after CreateControls because it compares against jogSlider_.
    qApp->installEventFilter(this);
}

CKestrelDlg::~CKestrelDlg() {
    // The controller is a member of this class and is destroyed before the timers, which live in
    // the base class. The timers are stopped here so that no tick can reach a controller that is
    // gone.
    qApp->removeEventFilter(this);
    StopTimer(RampTimer);
    StopTimer(OutputTimer);
    StopTimer(SelfTestTimer);
}

void CKestrelDlg::CreateControls() {
    const QFont dialogFont = DialogFont();
    setFont(dialogFont);
    // Template rectangles are in dialog units, which scale with the font. The window size and
    // every control must be converted with the same base, or the controls would drift against the
    // frame.
    const DialogBaseUnits base = BaseUnitsOf(dialogFont);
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
            // A push button inside a QDialog is auto-default unless told otherwise, which would
            // let Enter press it.
            b->setAutoDefault(false);
            w = b;
            break;
        }
        case ControlKind::BitmapButton: {
            auto* b = new CBitmapButton(this);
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
            // Check boxes are numbered by their order in the template, and that index selects the
            // actuator flag in ActuatorJog. Reordering them changes which flag a box sets, and the
            // array has room for six.
            jogBoxes_[static_cast<std::size_t>(jogIndex++)] = c;
            w = c;
            break;
        }
        case ControlKind::Slider: {
            auto* s = new QSlider(Qt::Vertical, this);
            // ReadInputs checks for the same 0 to 100, so the two ranges must change together.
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
            // Row numbers serve as indexes into the catalogue, so the list has to keep the order
            // in which the games were added.
            l->setSortingEnabled(false);
            l->setSelectionMode(QAbstractItemView::SingleSelection);
            l->setEditTriggers(QAbstractItemView::NoEditTriggers);
            l->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // The scroll bar would otherwise inherit the window's black palette, so it is given
            // the application's own colours.
            l->verticalScrollBar()->setPalette(QApplication::palette());
            w = gameList_ = l;
            break;
        }
        case ControlKind::Icon: break;
        }
        // Icon entries create no widget and take no part in the layout.
        if (w == nullptr) continue;
        const UnitRect r = UnitsToPixels(t.Rect, base);
        w->setGeometry(r.x, r.y, r.w, r.h);
        // Id 0 marks a control that nobody looks up later. Of these only labels are condensed, and
        // only after setGeometry, because the fit is measured against the final width.
        if (t.Id != 0) {
            w->setObjectName(QString::number(t.Id));
            byId[t.Id] = w;
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            CondenseToFit(l);
        }
        if (!t.Shown) w->hide();
    }

    // The casts are unchecked, and operator[] yields null for an id the template lacks. The
    // template must therefore hold each id used from here on, with the matching kind of control.
    imageButtons_ = {static_cast<CBitmapButton*>(byId[ctl::Exit]),
                     static_cast<CBitmapButton*>(byId[ctl::Prepare]),
                     static_cast<CBitmapButton*>(byId[ctl::Rise]),
                     static_cast<CBitmapButton*>(byId[ctl::Fall])};
    statusLabel_ = static_cast<QLabel*>(byId[ctl::Status]);

    // Each binding pairs a box with the address of a controller input, so reading back writes
    // straight into the controller. The order of the table is the order of reading, and so decides
    // which bad box is reported first.
    MotionInputs& in = controller.Inputs;
    const std::pair<int, std::int32_t*> order[] = {
        {ctl::HandleFront, &in.HandleFront}, {ctl::HandleBack, &in.HandleBack},
        {ctl::HandleLeft, &in.HandleLeft},   {ctl::HandleRight, &in.HandleRight},
        {ctl::ThreeAxis1, &in.ThreeAxis[0]}, {ctl::ThreeAxis2, &in.ThreeAxis[1]},
        {ctl::ThreeAxis3, &in.ThreeAxis[2]}, {ctl::SixAxis1, &in.SixAxis[0]},
        {ctl::SixAxis2, &in.SixAxis[1]},     {ctl::SixAxis3, &in.SixAxis[2]},
        {ctl::SixAxis4, &in.SixAxis[3]},     {ctl::SixAxis5, &in.SixAxis[4]},
        {ctl::SixAxis6, &in.SixAxis[5]},     {ctl::PoseU, &in.PoseU},
        {ctl::PoseV, &in.PoseV},             {ctl::PoseW, &in.PoseW},
        {ctl::PoseX, &in.PoseX},             {ctl::PoseY, &in.PoseY},
        {ctl::PoseZ, &in.PoseZ},
    };
    for (const auto& [id, value] : order)
        bindings_.push_back({static_cast<QLineEdit*>(byId[id]), value});

    // Connects a button to a controller operation without arguments. The map is used only while
    // connecting; the stored handler captures just the window and the operation, so it does not
    // depend on this function's locals.
    const auto route = [this, &byId](int id, void (Controller::*op)()) {
        connect(static_cast<QAbstractButton*>(byId[id]), &QAbstractButton::clicked, this,
                [this, op] { (controller.*op)(); });
    };
    // Exit goes through OnExit instead of accept, because a failed read-back has to keep the
    // window open.
    connect(imageButtons_[0], &QAbstractButton::clicked, this, &CKestrelDlg::OnExit);
    route(ctl::Rise, &Controller::OperatorRise);
    route(ctl::Fall, &Controller::OperatorFall);
    route(ctl::Prepare, &Controller::OperatorPrepare);
    route(ctl::SelfTest, &Controller::RunSelfTest);
    route(ctl::EStopRelease, &Controller::OperatorEStopRelease);
    route(ctl::EStop, &Controller::OperatorEStop);
    route(ctl::SixAxisTest, &Controller::SolveSixActuatorPose);
    // Cancel closes without reading the boxes back; reject still passes through done, which stops
    // the timers.
    connect(static_cast<QAbstractButton*>(byId[ctl::Cancel]), &QAbstractButton::clicked, this,
            &QDialog::reject);

    // Every click on an entry is a choice, the selected one included: each
    // starts another instance of its game.
    connect(gameList_, &QListWidget::clicked, this, [this] { LaunchSelectedGame(); });
    // Handles only the loss of the selection, for which LaunchSelectedGame resets its index and
    // starts nothing. A new selection is left to the click handler, otherwise one click would
    // start the game twice.
    connect(gameList_, &QListWidget::itemSelectionChanged, this, [this] {
        if (gameList_->selectedItems().isEmpty()) LaunchSelectedGame();
    });
    // Queued, so that a position written by ShowInputs never reads the boxes
    // back before ShowInputs has written them.
    connect(jogSlider_, &QSlider::valueChanged, this,
            [this] {
                if (jogSlider_->isVisible()) ActuatorJog();
            },
            Qt::QueuedConnection);
}

QWidget* CKestrelDlg::Control(int id) const {
    // Looks up with find, so asking for an unknown id returns null without adding an entry to the
    // map.
    const auto it = controlsById_.find(id);
    return it == controlsById_.end() ? nullptr : it->second;
}

int CKestrelDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool CKestrelDlg::OnInitDialog() {
    if (initialised_) return true;
    // Set before the work starts, so that a second call returns at once even while a message box
    // from the steps below is open.
    initialised_ = true;
    // Puts a number in every bound box before anything can read the boxes back.
    ShowInputs();
    setWindowIcon(appIcon_);
    setWindowTitle(QString::fromUtf8(WindowTitle));
    LoadGameCatalogue();
    // Must precede OpenEndpoints, which takes the local port from the controller's settings.
    controller.LoadMotionSettings(ReadMotionSettings(files_.Settings));
    QPixmap tile;
    // A tile that cannot be loaded leaves background_ null, and paintEvent then keeps the plain
    // black.
    if (tile.load(files_.Background, "BMP")) {
        background_ = tile;
        backgroundBrush_ = QBrush(background_);
    }
    ApplyWindowLook();
    OpenEndpoints();
    // The slider starts at the top. SliderValue is taken from it only at the
    // next read-back, so placing it moves no actuator.
    jogSlider_->setValue(100);
    jogSlider_->update();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Comes last, so the first output frame is sent with the settings loaded and the attempt to
    // open the endpoints finished.
    controller.StartOutputCycle();
    return true;
}

void CKestrelDlg::OpenEndpoints() { OpenSockets(*this); }

void CKestrelDlg::ShowStatus(std::string_view text) {
    if (statusLabel_ != nullptr)
        statusLabel_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void CKestrelDlg::ShowInputs() {
    // The slider returns to the last position read back, not to where it was last dragged.
    jogSlider_->setValue(sliderValue_);
    jogSlider_->update();
    for (const Binding& b : bindings_) {
        const QString text = QString::number(*b.Value);
        // Rewriting an unchanged box would restart its caret and redraw it
        // on every motion message.
        if (b.Box->text() != text) b.Box->setText(text);
    }
}

bool CKestrelDlg::ReadInputs() {
    const int position = jogSlider_->value();
    if (position < 0 || position > 100) {
        ShowMessage(IntegerRangeMessage(0, 100), QString::fromUtf8(AppName), true);
        return false;
    }
    // Values are stored as they are read. If the third box is not a number, the slider position
    // and the first two boxes have already been taken over.
    sliderValue_ = position;
    for (const Binding& b : bindings_) {
        const std::optional<std::int32_t> value = ParseInputBox(b.Box->text());
        if (!value) {
            ShowMessage(NotAnIntegerMessage(), QString::fromUtf8(AppName), true);
            return false;
        }
        *b.Value = *value;
    }
    // Tested after all boxes are stored. Both limits are allowed: 0 and RawInputMax pass,
    // RawInputMax + 1 is refused. No other input has its range checked here.
    const std::int32_t front = controller.Inputs.HandleFront;
    if (front < 0 || front > RawInputMax) {
        ShowMessage(IntegerRangeMessage(0, RawInputMax), QString::fromUtf8(AppName), true);
        return false;
    }
    return true;
}

void CKestrelDlg::ActuatorJog() {
    // A read-back message box runs its own loop in which the slider may draw
    // again; one jog at a time.
    if (jogging_) return;
    jogging_ = true;
    // Reads all the boxes as well as the slider, so a jog also refreshes the controller's motion
    // inputs from what the window shows.
    ReadInputs();
    jogging_ = false;
    std::array<bool, 6> ticked{};
    for (std::size_t i = 0; i < jogBoxes_.size(); ++i) ticked[i] = jogBoxes_[i]->isChecked();
    controller.ActuatorJog(sliderValue_, ticked);
}

void CKestrelDlg::LoadGameCatalogue() {
    // An unreadable file is parsed as empty text, so the window opens without a separate error
    // path.
    catalogue_ = ParseGameCatalogue(ReadFileBytes(files_.Catalogue).value_or(std::string()));
    // Entries are added in catalogue order, so list row n stands for Games[n]; LaunchSelectedGame
    // relies on this.
    for (std::int32_t i = 0; i < catalogue_.GameSum; ++i)
        gameList_->addItem(DecodeCatalogueText(catalogue_.Games[static_cast<std::size_t>(i)].GameName));
}

void CKestrelDlg::LaunchSelectedGame() {
    const QModelIndexList selected = gameList_->selectionModel()->selectedIndexes();
    // With nothing selected the row is -1; the index is then put back to 0 and nothing starts.
    // SelectedGame therefore returns 0 both for the first entry and for no selection.
    selectedGame_ = selected.isEmpty() ? -1 : selected.front().row();
    if (selectedGame_ < 0) {
        selectedGame_ = 0;
        return;
    }
    // Keeps the index inside the Games array, whatever the number of rows in the list.
    if (selectedGame_ > MaxGames - 1) selectedGame_ = MaxGames - 1;
    const GameEntry& game = catalogue_.Games[static_cast<std::size_t>(selectedGame_)];
    QStringList command = GameCommand(DecodeCatalogueText(game.GamePath),
                                      QString::fromStdString(ExecutableFolder()));
    if (command.isEmpty()) return;
    // Takes the program off the front, so that what remains in command is exactly its argument
    // list.
    const QString program = command.takeFirst();
    // Never through a shell; a game that cannot start is passed over.
    QProcess::startDetached(program, command, QDir::currentPath());
}

void CKestrelDlg::ApplyWindowLook() {
    ApplyFonts();
    for (std::size_t i = 0; i < imageButtons_.size(); ++i) {
        imageButtons_[i]->LoadBitmaps(buttonImages_[i]);
        imageButtons_[i]->SizeToContent();
    }
}

void CKestrelDlg::ApplyFonts() {
    if (!fonts_) {
        // Filled once and never replaced, because fontPlan_ holds pointers to the fonts inside it.
        fonts_.emplace();
        const WindowFonts& f = *fonts_;
        // The assignments in their order; the status line gets the large font
        // and then the status font, so it ends with the status font. Only the
        // final font of each control is kept.
        const std::pair<int, const QFont*> assignments[] = {
            {ctl::Status, &f.Large}, {ctl::GameList, &f.Large}, {ctl::Jog1, &f.Small},
            {ctl::Jog2, &f.Small},   {ctl::Jog3, &f.Small},     {ctl::Jog4, &f.Small},
            {ctl::Jog5, &f.Small},   {ctl::Jog6, &f.Small},     {ctl::JogCaption, &f.Status},
            {ctl::Status, &f.Status}, {ctl::Exit, &f.Button},
        };
        for (const auto& [id, font] : assignments) {
            QWidget* w = Control(id);
            if (w == nullptr) continue;
            // A control already in the plan has its font replaced, not added again. Status enters
            // with Large and is later switched to Status, so the eleven assignments leave ten
            // entries at most.
            auto it = std::find_if(fontPlan_.begin(), fontPlan_.end(),
                                   [w](const auto& e) { return e.first == w; });
            if (it == fontPlan_.end())
                fontPlan_.emplace_back(w, font);
            else
                it->second = font;
        }
    }
    // Set only where it differs, so re-applying from the paint handler never
    // asks for another paint.
    for (const auto& [w, font] : fontPlan_)
        if (w->font() != *font) w->setFont(*font);
}

void CKestrelDlg::ReloadButtonImages() {
    // Used on repaint: it renews the images but, unlike ApplyWindowLook, does not resize the
    // buttons.
    for (std::size_t i = 0; i < imageButtons_.size(); ++i) imageButtons_[i]->LoadBitmaps(buttonImages_[i]);
}

void CKestrelDlg::OnExit() {
    // ReadInputs can open a message box that waits for the operator, and the cycle stays stopped
    // for that time.
    controller.StopOutputCycle();
    if (!ReadInputs()) {
        // The window stays open, so the platform must go on getting its
        // frames: a window without the cycle would leave it unattended.
        controller.StartOutputCycle();
        return;
    }
    accept();
}

void CKestrelDlg::OnSysCommand(int command) {
    // Masks off the low four bits before comparing: 0x13 becomes 0x10, which is AboutCommand,
    // while 0x20 stays 0x20 and is ignored.
    if ((command & 0xFFF0) != AboutCommand) return;
    CAboutDlg about(this);
    about.exec();
}

void CKestrelDlg::ShowMessageBox(std::string_view text, std::string_view caption) {
    ShowMessage(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), false);
}

void CKestrelDlg::ShowMessage(const QString& text, const QString& caption, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                    QMessageBox::Ok);
    // Blocks the caller until the box is closed, but in a nested event loop, so timers, repaints
    // and other events of the window still arrive meanwhile. Callers must be ready for that
    // re-entry.
    box.exec();
}

bool CKestrelDlg::AddressedToWindow(QObject* watched) const {
    auto* w = qobject_cast<QWidget*>(watched);
    // isAncestorOf counts only widgets within the same window. The about dialog and the message
    // boxes are windows of their own, so their keys keep working.
    return w != nullptr && (w == this || isAncestorOf(w));
}

bool CKestrelDlg::eventFilter(QObject* watched, QEvent* event) {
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
        // ShowInputs asks for a slider repaint each time, so refreshing a visible window also
        // leads to a jog. The event is not consumed, and the slider is still drawn.
        if (watched == jogSlider_ && jogSlider_->isVisible()) ActuatorJog();
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void CKestrelDlg::closeEvent(QCloseEvent* event) {
    // Stops the output before the base class rejects the dialog. The later stop in done repeats
    // this for the ways of closing that send no close event.
    controller.StopOutputCycle();
    QDialog::closeEvent(event);
}

void CKestrelDlg::done(int result) {
    // The base class hides the window first, so the slider is no longer visible and cannot start
    // another jog while the timers are being stopped.
    QDialog::done(result);
    // The window's timers end with it.
    controller.StopSelfTest();
    StopTimer(RampTimer);
    controller.StopOutputCycle();
}

void CKestrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The title bar's menu belongs to the window manager here, so the about
    // entry is offered where the operator clicks instead.
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(AboutEntryText));
    // A menu dismissed without a choice returns null, which does not match the entry.
    if (menu.exec(event->globalPos()) == about) OnSysCommand(AboutCommand);
}

void CKestrelDlg::paintEvent(QPaintEvent*) {
    if (isMinimized()) {
        QPainter p(this);
        // Centres the icon, rounding a half pixel up: at a width of 101 the free 69 pixels give
        // (69 + 1) / 2 = 35 on the left.
        appIcon_.paint(&p, (width() - IconPixels + 1) / 2, (height() - IconPixels + 1) / 2,
                       IconPixels, IconPixels);
        return;
    }
    // Returning here also skips the fonts and button images below; ApplyWindowLook has already set
    // both once during initialisation.
    if (background_.isNull()) return; // the black of the window's palette stays
    {
        // The inner block ends the painter before the child controls are touched.
        QPainter p(this);
        p.setPen(QPen(Black, 1));
        p.setBrush(backgroundBrush_);
        // A one-pixel outline is drawn just beyond the rectangle's width and height. At a width of
        // 800 the rectangle is made 799 wide, so the right edge falls on column 799, the last one
        // visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    ApplyFonts();
    ReloadButtonImages();
}

void CKestrelDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Focus and stacking are set only when the program itself shows the window.
    if (event->spontaneous()) return;
    imageButtons_[0]->setFocus(Qt::OtherFocusReason);
    raise();
    activateWindow();
}

} // namespace kestrel
