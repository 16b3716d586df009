/*
 * Chooses the window's fonts and dialog units, and fits laid-out widgets to their text.
 * ChooseDialogFace tries the Song faces and falls back to a Chinese sans face; TheDialogFace keeps
 * its first result for the rest of the run, and DialogFont and DialogUnits both read from it, so
 * font and layout agree.
 */
#include "ui/window_fonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "service/log_categories.h"
#include "ui/dialog_face_strategy.h"

namespace kestrel {

namespace {

constexpr int DialogPoints = 9;
constexpr int DesignDpi = 96;

// Qt substitutes another family for a missing one, so the test is on the family QFontInfo reports,
// not the one requested.
bool Resolves(const QFont& f, const QStringList& faces) {
    return faces.contains(QFontInfo(f).family(), Qt::CaseInsensitive);
}

// The largest pixel size up to cellHeight whose line height fits the cell.
void FitCell(QFont& f, int cellHeight) {
    // A line is often taller than the pixel size, so the search starts at the cell and steps down.
    // It stops at 1, as Qt takes no pixel size of 0.
    int pixels = cellHeight;
    f.setPixelSize(pixels);
    while (pixels > 1 && QFontMetrics(f).height() > cellHeight)
        f.setPixelSize(--pixels);
}

} // namespace

QStringList SongFaces() {
    return {QStringLiteral("AR PL UMing CN"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")};
}

QStringList ChineseSansFaces() {
    return {QStringLiteral("WenQuanYi Zen Hei"),
            QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Source Han Sans SC"),
            QStringLiteral("Microsoft YaHei"),
            QStringLiteral("SimHei"),
            QStringLiteral("sans-serif")};
}

// At 96 dpi the cell is 9 * 96 / 72 = 12 px, at 120 dpi 15 px; a dpi of 0 or less counts as 96.
DialogFace ChooseDialogFace(int dpi, const QStringList& songFaces) {
    // Points to pixels as the platform converts a dialog font's size.
    const int cell = MulDiv(DialogPoints, dpi > 0 ? dpi : DesignDpi, 72);
    for (const QString& face : songFaces) {
        QFont f(face);
        f.setPixelSize(cell);
        f.setStyleStrategy(DialogFaceStrategy());
        // The cell is the design's, not the line height a font engine
        // reports: Windows' (GDI) gives the 12-pixel size of the Linux Song
        // face 13, which would stretch the whole layout by a twelfth.
        if (Resolves(f, {face})) return {f, {BaseUnitsOf(f).X, cell}, true};
    }
    QFont f;
    f.setFamilies(ChineseSansFaces());
    f.setStyleHint(QFont::SansSerif);
    FitCell(f, cell);
    // Half the cell, rounded up: 12 gives 6 x 12, 15 gives 8 x 15.
    const DialogBaseUnits base{(cell + 1) / 2, cell};
    qCWarning(ConsoleLog).noquote().nospace()
        << "dialog face " << songFaces.value(0)
        << " is not installed (Debian: fonts-arphic-uming); "
        << "using " << QFontInfo(f).family() << " at " << f.pixelSize() << " px in the designed "
        << base.X << " x " << base.Y << " px dialog units";
    return {f, base, false};
}

const DialogFace& TheDialogFace() {
    // Runs once, on the first call, so the QGuiApplication must exist by then; a later change of
    // screen or dpi does not alter the result.
    static const DialogFace face = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return ChooseDialogFace(screen ? qRound(screen->logicalDotsPerInchY()) : DesignDpi);
    }();
    return face;
}

QFont DialogFont() {
    return TheDialogFace().Font;
}
DialogBaseUnits DialogUnits() {
    return TheDialogFace().Base;
}

QFont MakeWindowFont(int cellHeight) {
    QFont f;
    f.setFamilies(ChineseSansFaces());
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    FitCell(f, cellHeight);
    return f;
}

void KeepOneLine(QWidget* control, const QFont& font) {
    const int line = QFontMetrics(font).height();
    if (control->height() < line) control->resize(control->width(), line);
}

void ShowWholeText(QLabel* label) {
    const int extra = QFontMetrics(label->font()).horizontalAdvance(label->text()) - label->width();
    if (extra > 0) {
        QRect r = label->geometry();
        const Qt::Alignment a = label->alignment();
        if (a & Qt::AlignRight) {
            r.setLeft(r.left() - extra);
        } else if (a & Qt::AlignHCenter) {
            // An odd excess puts its extra pixel on the right: 5 px become 2 on the left and 3 on
            // the right.
            r.setLeft(r.left() - extra / 2);
            r.setRight(r.right() + extra - extra / 2);
        } else {
            r.setRight(r.right() + extra);
        }
        label->setGeometry(r);
    }
    // Also done for a label that was wide enough, since its height may still be short.
    KeepOneLine(label, label->font());
}

} // namespace kestrel
