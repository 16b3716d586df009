/*
 * Checks how the console window looks after initialisation: its controls, fonts, colours, image
 * buttons and background. Expected positions are worked out from the layout template and the base
 * units of the dialog's font, so they follow the font instead of being fixed pixels. Colours are
 * read from palettes and from grabbed pictures, which are converted to RGB32 so that pixels
 * compare in one format. Each test starts a window of its own, and those that depend on real
 * painting also show it and wait until it is exposed.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "console/image_button.h"
#include "console/dialog_template.h"
#include "console_fixture.h"

namespace kestrel::test {
namespace {

class WindowLook : public ConsoleTest {};

// Names as the meta-object reports them, with the namespace for ImageButton. Label and Icon both
// give QLabel, so the class name cannot tell these two apart.
const char* KindName(ControlKind k) {
    switch (k) {
    case ControlKind::PushButton: return "QPushButton";
    case ControlKind::BitmapButton: return "kestrel::ImageButton";
    case ControlKind::Label: return "QLabel";
    case ControlKind::Edit: return "QLineEdit";
    case ControlKind::CheckBox: return "QCheckBox";
    case ControlKind::Slider: return "QSlider";
    case ControlKind::ListBox: return "QListWidget";
    case ControlKind::Icon: return "QLabel";
    }
    return "";
}

TEST_F(WindowLook, EveryControlOfTheLayoutInPlace) {
    Start();
    const DialogBaseUnits base = BaseUnitsOf(dlg->font());
    ASSERT_GT(base.x, 0);
    // Four horizontal units make one base width and eight vertical units one base height. With
    // base units of 8 by 16 the window would be 581 * 8 / 4 = 1162 by 297 * 16 / 8 = 594 pixels.
    EXPECT_EQ(dlg->size(), QSize(MulDiv(581, base.x, 4), MulDiv(297, base.y, 8)));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());

    // The window's own children, in creation order.
    std::vector<QWidget*> children;
    for (QObject* o : dlg->children())
        if (auto* w = qobject_cast<QWidget*>(o); w != nullptr && !w->isWindow()) children.push_back(w);
    const auto layout = MainWindowTemplate();
    // Controls and template entries are paired by index, so the counts must agree before the loop,
    // and the window has to create its controls in template order.
    ASSERT_EQ(children.size(), layout.size());
    int visible = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const ControlTemplate& t = layout[i];
        QWidget* w = children[i];
        SCOPED_TRACE(std::string("control ") + std::to_string(i) + " " + t.Text);
        // An entry with Id 0 must have an empty object name.
        EXPECT_EQ(w->objectName(), t.Id ? QString::number(t.Id) : QString());
        EXPECT_STREQ(w->metaObject()->className(), KindName(t.Kind));
        // isVisibleTo tells whether the control would appear along with the window, so it gives an
        // answer even while the window itself is hidden.
        EXPECT_EQ(w->isVisibleTo(dlg.get()), t.Shown);
        visible += t.Shown;
        const UnitRect r = UnitsToPixels(t.Rect, base);
        EXPECT_EQ(w->pos(), QPoint(r.x, r.y));
        // The image buttons take their image's size, whatever the layout says.
        EXPECT_EQ(w->size(), t.Kind == ControlKind::BitmapButton ? QSize(121, 40) : QSize(r.w, r.h));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), QString::fromUtf8(t.Text));
        }
        // Control 1015, the status line, is left out because its text need not be the one in the
        // layout.
        if (auto* l = qobject_cast<QLabel*>(w); l && t.Id != 1015) {
            EXPECT_EQ(l->text(), QString::fromUtf8(t.Text));
        }
    }
    EXPECT_EQ(visible, 39);
    auto* slider = ControlAs<QSlider>(1099);
    EXPECT_EQ(slider->orientation(), Qt::Vertical);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_TRUE(slider->invertedAppearance()); // 0 at the top
    EXPECT_FALSE(ControlAs<QListWidget>(1056)->isSortingEnabled());
}

TEST_F(WindowLook, FontsEndWhereTheyBelong) {
    Start();
    const WindowFonts* f = dlg->Fonts();
    ASSERT_NE(f, nullptr);
    // The status line gets the large font first and ends with the status font.
    EXPECT_EQ(dlg->Control(1015)->font(), f->Status);
    EXPECT_NE(dlg->Control(1015)->font(), f->Large);
    EXPECT_EQ(dlg->Control(1056)->font(), f->Large);
    EXPECT_EQ(dlg->Control(1058)->font(), f->Status);
    for (int id : {1100, 1101, 1102, 1105, 1106, 1107}) EXPECT_EQ(dlg->Control(id)->font(), f->Small) << id;
    EXPECT_EQ(dlg->Control(1)->font(), f->Button);
    EXPECT_EQ(dlg->Control(1112)->font(), dlg->font()); // boxes keep the dialog font

    struct Size {
        const QFont& font;
        int cell;
    };
    // The height may stay up to 3 pixels below the cell but not exceed it: for a cell of 20,
    // heights 17 to 20 pass.
    for (const Size& s : {Size{f->Status, 20}, Size{f->Large, 30}, Size{f->Small, 15}, Size{f->Button, 14}}) {
        const QFontMetrics m(s.font);
        EXPECT_TRUE(s.font.bold());
        EXPECT_LE(m.height(), s.cell);
        EXPECT_GT(m.height(), s.cell - 4);
        // Every glyph of the status texts comes from the font itself.
        EXPECT_TRUE(m.inFont(QChar(u'准'))) << s.cell;
    }
}

// Counts font changes and paints of the window and its controls.
class EventCounter : public QObject {
public:
    int fontChanges = 0;
    int paints = 0;
    // Returning false passes the event on to its receiver, so counting does not alter what the
    // window does.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FontChange) ++fontChanges;
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(WindowLook, RepaintingReappliesNothingAndSettles) {
    Start();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // Lets the paints caused by showing the window finish before counting begins.
    QTest::qWait(50);
    EventCounter counter;
    dlg->installEventFilter(&counter);
    // A filter sees only the events of objects it is installed on, so the children need it as well
    // as the window.
    for (QWidget* w : dlg->findChildren<QWidget*>()) w->installEventFilter(&counter);
    // Kept for its cache key. An equal key afterwards means the button still holds the same pixmap
    // and ApplyWindowLook has not set a newly loaded one.
    const QPixmap exitImage = static_cast<ImageButton*>(dlg->Control(1))->Bitmap();

    for (int i = 0; i < 5; ++i) dlg->repaint();
    dlg->ApplyWindowLook();
    EXPECT_EQ(counter.fontChanges, 0);
    EXPECT_EQ(static_cast<ImageButton*>(dlg->Control(1))->Bitmap().cacheKey(), exitImage.cacheKey());

    // Nothing painted asks for another paint.
    QTest::qWait(50);
    // Paints left over from the calls above have had their time; from here on an idle window must
    // not paint at all for 200 ms.
    counter.paints = 0;
    QTest::qWait(200);
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(WindowLook, ImageButtonsLookTheSamePressedOrNot) {
    Start();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    const std::pair<int, const char*> buttons[] = {
        {1, ":/res/190.bmp"}, {1068, ":/res/203.bmp"}, {1066, ":/res/194.bmp"}, {1067, ":/res/195.bmp"}};
    for (const auto& [id, resource] : buttons) {
        auto* b = static_cast<ImageButton*>(dlg->Control(id));
        const QImage image = QImage(QString::fromUtf8(resource)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(121, 40)) << id;
        const QImage up = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(up, image) << id; // drawn from the image alone, not the caption
        // setDown changes only the drawn state and emits no clicked signal, so the button's action
        // does not run.
        b->setDown(true);
        EXPECT_EQ(b->grab().toImage().convertToFormat(QImage::Format_RGB32), up) << id;
        // Released before it is disabled, so that each state is compared with the normal picture
        // by itself.
        b->setDown(false);
        b->setEnabled(false);
        EXPECT_EQ(b->grab().toImage().convertToFormat(QImage::Format_RGB32), up) << id;
        b->setEnabled(true);
    }
}

TEST_F(WindowLook, GreyTextOnBlackInBoxesListAndLabels) {
    Start();
    for (int id : {1112, 1056, 1015}) {
        const QPalette p = dlg->Control(id)->palette();
        // A label draws with WindowText on Window, the box and the list with Text on Base, so the
        // roles to check depend on the control.
        const bool text = id == 1015;
        EXPECT_EQ(p.color(text ? QPalette::WindowText : QPalette::Text), QColor(200, 200, 200)) << id;
        EXPECT_EQ(p.color(text ? QPalette::Window : QPalette::Base), QColor(0, 0, 0)) << id;
    }
    // What a box showing "0" actually draws: black inside, the brightest
    // text pixels light grey, never white.
    const QImage box = dlg->Control(1112)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Three pixels are cut off on each side to keep the border out of the check.
    const QRect inside = box.rect().adjusted(3, 3, -3, -3);
    int brightest = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = box.pixel(x, y);
            // Grey has equal channels; coloured smoothing at the edges of the glyphs would break
            // this.
            EXPECT_EQ(qRed(c), qBlue(c));
            brightest = std::max(brightest, qRed(c));
        }
    // Smoothed strokes may not reach the full 200, so 150 is enough, while anything above 200
    // would be brighter than the text colour.
    EXPECT_GE(brightest, 150);
    EXPECT_LE(brightest, 200);
    EXPECT_EQ(box.pixel(inside.right() - 1, inside.center().y()), qRgb(0, 0, 0));
}

TEST_F(WindowLook, BackgroundIsTiledInsideABlackFrame) {
    Start();
    ASSERT_FALSE(dlg->BackgroundImage().isNull());
    // The pattern is counted from the window's corner, under the frame, not from the first pixel
    // inside it: (1, 1) shows qRgb(21, 31, 40), and so does (9, 17), one tile right and two down.
    const QImage shot = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = shot.width(), h = shot.height();
    // The four corners and the middle of the top and left edges sample the frame. It is one pixel
    // wide, since (1, 1) already belongs to the tile.
    for (const QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1),
                           QPoint(w / 2, 0), QPoint(0, h / 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    // The 8 x 8 tile repeats from the top-left corner of the window.
    for (const QPoint p : {QPoint(1, 1), QPoint(3, 6), QPoint(9, 17), QPoint(w - 2, h - 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(20 + p.x() % 8, 30 + p.y() % 8, 40)) << p.x() << "," << p.y();
}

TEST_F(WindowLook, WithoutTheBackgroundTheWindowIsBlack) {
    // Must be set before Start(), which then writes no Black.bmp but still hands its path to the
    // window.
    withBackground = false;
    Start();
    EXPECT_TRUE(dlg->BackgroundImage().isNull());
    const QImage shot = dlg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint p : {QPoint(1, 1), QPoint(shot.width() / 2, 5), QPoint(shot.width() - 2, shot.height() - 2)})
        EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 0));
    // Only virtual time passes here; two recorded frames show that timers and sending work without
    // the image.
    dlg->Advance(100);
    EXPECT_EQ(dlg->sent.size(), 2u); // and everything else works
}

} // namespace
} // namespace kestrel::test
