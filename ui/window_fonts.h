#pragma once
// The window's fonts.
//
// The dialog font sets the layout's dialog units. The window was designed on
// a Chinese desktop whose 9-point dialog face is a Song face: a 12-pixel cell
// at 96 dpi with no internal leading and Latin letters 6 pixels wide on
// average, which makes the main window 872 x 446 pixels. The same kind of
// face is used here so that the window keeps those proportions and every
// caption the size it was drawn for.
//
// The bold fonts are given as the cell height and average character width in
// pixels that the console was designed with. Qt asks for an em size, not a
// cell height, so the pixel size is the largest whose line height fits the
// cell. The width is kept as the face draws it: everything these fonts show
// is Chinese (status texts, game names), and a Chinese face stretched until
// its Latin average reaches the design width draws the large font's
// characters some 40 px wide, so that a six-character game name no longer
// fits the list. The faces are ones that carry the Chinese glyphs, so one
// face draws the whole text at one set of metrics.
#include <QFont>
#include <QStringList>

#include "ui/dialog_units.h"

class QLabel;
class QWidget;

namespace kestrel {

// Song faces whose 9-point metrics are the design's, most wanted first.
QStringList SongFaces();
QStringList ChineseSansFaces();

struct DialogFace {
    QFont Font;
    DialogBaseUnits Base;
    bool Designed = false; // one of the Song faces, not a stand-in
};

// The dialog face at the given screen resolution: the first installed Song
// face at 9 points, measured for its base units. Without one, a Chinese sans
// face small enough for its lines to fit the design's cell, and the design's
// base units (a cell of 9 points, Latin letters half as wide), so that the
// layout keeps its proportions whatever is installed; this is logged.
DialogFace ChooseDialogFace(int dpi, const QStringList& songFaces = SongFaces());
// The dialog face for the primary screen, chosen on first use.
const DialogFace& TheDialogFace();
QFont DialogFont();
DialogBaseUnits DialogUnits();

QFont MakeWindowFont(int cellHeight);

// The bold fonts are taller than the rows the layout gives the labels that
// wear them (the status line's 9 units are 14 px at 96 dpi, its font 20 px):
// such a control grows downward to one whole line of its font, so that no
// text is cut. Its top, left and width stay as laid out.
void KeepOneLine(QWidget* control, const QFont& font);
// The layout gives some captions a few pixels less than their text takes at
// the designed face (four 12 px characters in 42 px): such a label widens
// away from its alignment edge, so the text keeps its size and its place.
void ShowWholeText(QLabel* label);

// Cell height by average width, in pixels.
struct WindowFonts {
    QFont Status = MakeWindowFont(20); // 20 by 9
    QFont Large = MakeWindowFont(30);  // 30 by 18
    QFont Small = MakeWindowFont(15);  // 15 by 7
    QFont Button = MakeWindowFont(14); // 14 by 8
    // The seat-state panel's headlines, read from the operator's chair.
    QFont Seat = MakeWindowFont(24);
};

} // namespace kestrel
