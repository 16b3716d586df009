#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <array>

#include "support/console_fixture.h"
#include "ui/dialog_template.h"
#include "ui/image_button.h"
#include "ui/operator_texts.h"
#include "ui/resource_names.h"
#include "ui/window_fonts.h"

namespace kestrel::test {
namespace {

class WindowLook : public ConsoleTest {};

// Where the layout puts a control at 96 dpi with the designed dialog face,
// worked out by hand: dialog units of 6 x 12 px, each of x, y, w and h
// scaled on its own and halves rounded away from zero.
struct Placed {
    int Id;                  // 0: a label found by its text
    const char* Text;        // the control's text, if it shows one
    const char* Kind;        // its class
    std::array<int, 4> Rect; // x, y, w, h in window pixels
    bool Shown;
};

// clang-format off
const Placed Expected[] = {
    // The image buttons keep their laid-out corner and take their image's size.
    {ctl::Exit, "退出系统", "kestrel::ImageButton", {231, 137, 121, 40}, true},
    {ctl::Prepare, "平台准备", "kestrel::ImageButton", {231, 56, 121, 40},  true},
    {ctl::Rise, "平台上升", "kestrel::ImageButton", {102, 56, 121, 40},  true},
    {ctl::Fall, "平台下降", "kestrel::ImageButton", {102, 137, 121, 40}, true},
    // 159, 66, 59, 9: 238.5 -> 239, 99, 88.5 -> 89; 13.5 -> 14 grown to the
    // status font's 20 px line, and widened about its centre (283) to its
    // longest text, "异常退出后平台下降", and one character more.
    {ctl::Status, nullptr,    "QLabel",      {208, 99, 151, 20},  true},
    {ctl::GameList, nullptr,    "QListWidget", {15, 186, 390, 129}, true},
    // 10, 212, 260, 83: 318, 124.5 -> 125.
    {ctl::SeatState, nullptr,   "kestrel::SeatStateView", {15, 318, 390, 125}, true},
    {ctl::HandleFront, nullptr,    "QLineEdit",   {446, 75, 60, 21},   true},
    {ctl::ThreeAxis2, nullptr,    "QLineEdit",   {419, 365, 41, 21},  true},
    {ctl::SixAxis3, nullptr,    "QLineEdit",   {677, 375, 39, 21},  true},
    {ctl::PoseZ, nullptr,    "QLineEdit",   {780, 92, 60, 21},   true},
    // Captions a little narrower than their text widen away from their
    // alignment edge: 461, 56, 29 right-aligned, the text 30 px (12 + 12 + 6).
    {0,    "前后:",    "QLabel",      {460, 56, 30, 12},   true},
    {0,    "平移项",   "QLabel",      {774, 60, 36, 12},   true},
    {0,    "六轴数据", "QLabel",      {699, 233, 48, 12},  true},
};
// clang-format on

QWidget* Find(const ConsoleWindow& dlg, const Placed& p) {
    if (p.Id != 0) return dlg.Control(p.Id);
    for (QLabel* l : dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->text() == QString::fromUtf8(p.Text)) return l;
    return nullptr;
}

TEST_F(WindowLook, TheLayoutInPixelsAt96Dpi) {
    Start();
    EXPECT_EQ(dlg_->size(), QSize(872, 446));
    EXPECT_EQ(dlg_->minimumSize(), dlg_->maximumSize());

    for (const Placed& p : Expected) {
        QWidget* w = Find(*dlg_, p);
        SCOPED_TRACE(std::to_string(p.Id) + " " + (p.Text ? p.Text : ""));
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), p.Kind);
        const QRect g = w->geometry();
        EXPECT_EQ((std::array<int, 4>{g.x(), g.y(), g.width(), g.height()}), p.Rect);
        EXPECT_EQ(w->isVisibleTo(dlg_.get()), p.Shown);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(p.Text));
        }
    }

    // Every control the operator sees lies inside the window; the exit
    // button comes first, so that it takes the focus.
    std::vector<QWidget*> children;
    for (QObject* o : dlg_->children())
        if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow())
            children.push_back(w);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.front(), dlg_->Control(ctl::Exit));
    for (QWidget* w : children) {
        EXPECT_TRUE(w->isVisibleTo(dlg_.get())) << w->objectName().toStdString();
        EXPECT_TRUE(dlg_->rect().contains(w->geometry())) << w->objectName().toStdString();
    }
    EXPECT_FALSE(ControlAs<QListWidget>(ctl::GameList)->isSortingEnabled());
}

TEST_F(WindowLook, NoTextIsCutAndNothingShownOverlaps) {
    Start();
    // The status line was laid out for four characters: every text it can
    // show, "游戏无法启动" among them, must fit whole.
    auto* status = ControlAs<QLabel>(ctl::Status);
    const QFontMetrics statusMetrics(status->font());
    ASSERT_TRUE(AllStatusTexts().contains(QString::fromUtf8(GameStartFailedStatus)));
    // Every status the session can report, the last of them included.
    for (const OperatorStatus st :
         {OperatorStatus::NotReady, OperatorStatus::FallingAfterUncleanEnd,
          OperatorStatus::SettingsError})
        ASSERT_TRUE(AllStatusTexts().contains(QString::fromUtf8(StatusText(st)))) << StatusText(st);
    for (const QString& text : AllStatusTexts()) {
        dlg_->ShowStatus(text);
        EXPECT_LE(statusMetrics.boundingRect(text).right(), status->width()) << text.toStdString();
        EXPECT_LE(statusMetrics.horizontalAdvance(text), status->width()) << text.toStdString();
    }
    dlg_->ShowStatus("中位准备");
    std::vector<QWidget*> shown;
    for (QWidget* w : dlg_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisibleTo(dlg_.get())) continue;
        for (QWidget* other : shown)
            EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                << w->objectName().toStdString() << " on " << other->objectName().toStdString();
        shown.push_back(w);
        auto* l = qobject_cast<QLabel*>(w);
        if (l == nullptr) continue;
        const QFontMetrics m(l->font());
        SCOPED_TRACE(l->text().toStdString());
        EXPECT_LE(m.horizontalAdvance(l->text()), l->width());
        EXPECT_LE(m.height(), l->height());
    }
}

TEST(DialogFace, TheDesignedSongFaceOrAStandInOfTheSameProportions) {
    const QStringList missing{QStringLiteral("Kestrel No Such Face")};
    struct Case {
        int Dpi;
        bool SongFaceInstalled;
        DialogBaseUnits Base;
        QSize Window;
    };
    const Case cases[] = {
        {96, true, {6, 12}, {872, 446}},
        {120, true, {8, 15}, {1162, 557}}, // 9 pt = 15 px; letters 7.5 on average, rounded
        {96, false, {6, 12}, {872, 446}},
        {120, false, {8, 15}, {1162, 557}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.Dpi) + (k.SongFaceInstalled ? " song" : " stand-in"));
        const DialogFace face =
            k.SongFaceInstalled ? ChooseDialogFace(k.Dpi) : ChooseDialogFace(k.Dpi, missing);
        EXPECT_EQ(face.Designed, k.SongFaceInstalled);
        if (k.SongFaceInstalled) {
            // Installed with the console's packages (fonts-arphic-uming).
            EXPECT_EQ(QFontInfo(face.Font).family(), QStringLiteral("AR PL UMing CN"));
            EXPECT_EQ(QFontMetrics(face.Font).height(), k.Base.Y); // no internal leading
        }
        EXPECT_EQ(face.Base.X, k.Base.X);
        EXPECT_EQ(face.Base.Y, k.Base.Y);
        const UnitRect size = UnitsToPixels(MainWindowSize, face.Base);
        EXPECT_EQ(QSize(size.W, size.H), k.Window);
        // Whatever the face, a line of text fits the rows laid out for it.
        EXPECT_LE(QFontMetrics(face.Font).height(), k.Base.Y);
        EXPECT_TRUE(QFontMetrics(face.Font).inFont(QChar(u'准')));
    }
}

// Windows' font engine reports the Song face's 12-pixel size 13 high; a
// face taller than its cell must not stretch the layout. WenQuanYi, given as
// the Song face here, is taller than 12 pixels at 12 pixels on Linux too.
TEST(DialogFace, TheLayoutKeepsTheDesignedCellWhateverTheFaceReports) {
    const DialogFace face = ChooseDialogFace(96, {QStringLiteral("WenQuanYi Zen Hei")});
    ASSERT_TRUE(face.Designed) << "fonts-wqy-zenhei is installed with the console's packages";
    ASSERT_GT(QFontMetrics(face.Font).height(), 12);
    EXPECT_EQ(face.Base.Y, 12);
    EXPECT_EQ(UnitsToPixels(MainWindowSize, face.Base).H, 446);
}

TEST_F(WindowLook, FontsEndWhereTheyBelong) {
    Start();
    const WindowFonts* f = dlg_->Fonts();
    ASSERT_NE(f, nullptr);
    // The status line gets the large font first and ends with the status font.
    EXPECT_EQ(dlg_->Control(ctl::Status)->font(), f->Status);
    EXPECT_NE(dlg_->Control(ctl::Status)->font(), f->Large);
    EXPECT_EQ(dlg_->Control(ctl::GameList)->font(), f->Status);
    EXPECT_EQ(dlg_->Control(ctl::Exit)->font(), f->Button);
    EXPECT_EQ(dlg_->Control(ctl::HandleFront)->font(), dlg_->font()); // boxes keep the dialog font

    struct Size {
        const QFont& Font;
        int Line;
    };
    // The line heights with the console's faces: each the largest that fits
    // its cell (the bold sans face has no 15 px line, so the small font's is 14).
    for (const Size& s : {Size{f->Status, 20}, Size{f->Large, 30}, Size{f->Small, 14},
                          Size{f->Button, 14}, Size{f->Seat, 24}}) {
        const QFontMetrics m(s.Font);
        EXPECT_TRUE(s.Font.bold());
        EXPECT_EQ(m.height(), s.Line);
        // Every glyph of the status texts comes from the font itself.
        EXPECT_TRUE(m.inFont(QChar(u'准'))) << s.Line;
    }
    // The dialog font: the designed Song face's 12 px cell.
    EXPECT_EQ(QFontMetrics(dlg_->Control(ctl::HandleFront)->font()).height(), 12);
}

// Counts font changes and paints of the window and its controls.
class EventCounter : public QObject {
  public:
    int FontChanges = 0;
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FontChange) ++FontChanges;
        if (e->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

TEST_F(WindowLook, RepaintingReappliesNothingAndSettles) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    QTest::qWait(50);
    EventCounter counter;
    dlg_->installEventFilter(&counter);
    for (QWidget* w : dlg_->findChildren<QWidget*>())
        w->installEventFilter(&counter);
    const QPixmap exitImage = static_cast<ImageButton*>(dlg_->Control(ctl::Exit))->Bitmap();

    for (int i = 0; i < 5; ++i)
        dlg_->repaint();
    dlg_->ApplyWindowLook();
    EXPECT_EQ(counter.FontChanges, 0);
    EXPECT_EQ(static_cast<ImageButton*>(dlg_->Control(ctl::Exit))->Bitmap().cacheKey(),
              exitImage.cacheKey());

    // Nothing painted asks for another paint.
    QTest::qWait(50);
    counter.Paints = 0;
    QTest::qWait(200);
    EXPECT_EQ(counter.Paints, 0);
}

TEST_F(WindowLook, ImageButtonsLookTheSamePressedOrNot) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    const std::pair<int, const char*> buttons[] = {{ctl::Exit, res::ExitButtonImage},
                                                   {ctl::Prepare, res::PrepareButtonImage},
                                                   {ctl::Rise, res::RiseButtonImage},
                                                   {ctl::Fall, res::FallButtonImage}};
    for (const auto& [id, resource] : buttons) {
        auto* b = static_cast<ImageButton*>(dlg_->Control(id));
        const QImage image =
            QImage(QString::fromUtf8(resource)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(121, 40)) << id;
        const QImage up = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(up, image) << id; // drawn from the image alone, not the caption
        b->setDown(true);
        EXPECT_EQ(b->grab().toImage().convertToFormat(QImage::Format_RGB32), up) << id;
        b->setDown(false);
        b->setEnabled(false);
        EXPECT_EQ(b->grab().toImage().convertToFormat(QImage::Format_RGB32), up) << id;
        b->setEnabled(true);
    }
}

TEST_F(WindowLook, GreyTextOnBlackInBoxesListAndLabels) {
    Start();
    for (int id : {ctl::HandleFront, ctl::GameList, ctl::Status}) {
        const QPalette p = dlg_->Control(id)->palette();
        const bool text = id == ctl::Status;
        EXPECT_EQ(p.color(text ? QPalette::WindowText : QPalette::Text), QColor(200, 200, 200))
            << id;
        EXPECT_EQ(p.color(text ? QPalette::Window : QPalette::Base), QColor(0, 0, 0)) << id;
    }
    // What a box showing "0" actually draws: black inside, the brightest
    // text pixels light grey, never white.
    const QImage box =
        dlg_->Control(ctl::HandleFront)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = box.rect().adjusted(3, 3, -3, -3);
    int brightest = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = box.pixel(x, y);
            EXPECT_EQ(qRed(c), qBlue(c));
            brightest = std::max(brightest, qRed(c));
        }
    EXPECT_GE(brightest, 150);
    EXPECT_LE(brightest, 200);
    EXPECT_EQ(box.pixel(inside.right() - 1, inside.center().y()), qRgb(0, 0, 0));
}

TEST_F(WindowLook, BackgroundIsTiledInsideABlackFrame) {
    Start();
    ASSERT_FALSE(dlg_->BackgroundImage().isNull());
    const QImage shot = dlg_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = shot.width(), h = shot.height();
    for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1),
                           QPoint(w / 2, 0), QPoint(0, h / 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    // The 8 x 8 tile repeats from the top-left corner of the window.
    for (const QPoint p : {QPoint(1, 1), QPoint(3, 6), QPoint(9, 17), QPoint(w - 2, h - 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(20 + p.x() % 8, 30 + p.y() % 8, 40)) << p.x() << "," << p.y();
}

TEST_F(WindowLook, WithoutTheBackgroundTheWindowIsBlack) {
    withBackground_ = false;
    Start();
    EXPECT_TRUE(dlg_->BackgroundImage().isNull());
    const QImage shot = dlg_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p :
         {QPoint(1, 1), QPoint(shot.width() / 2, 5), QPoint(shot.width() - 2, shot.height() - 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0));
    dlg_->Advance(100);
    EXPECT_EQ(dlg_->Sent.size(), 2u); // and everything else works
}

} // namespace
} // namespace kestrel::test
