#pragma once
// The window's bold fonts, given as the cell height and average character
// width in pixels that the console was designed with. Qt asks for an em size,
// not a cell height, so the pixel size is the largest whose line height fits
// the cell. The width is kept as the face draws it: everything these fonts
// show is Chinese (status texts, game names), and a Chinese face stretched
// until its Latin average reaches the design width draws the large font's
// characters some 40 px wide, so that a six-character game name no longer
// fits the list. The faces are ones that carry the Chinese glyphs, so one
// face draws the whole text at one set of metrics.
#include <QFont>
#include <QStringList>

namespace kestrel {

QStringList ChineseSansFaces();
// The face the window's layout is measured in: "MS Shell Dlg" 9 pt where it
// exists, else a sans face that can show Chinese.
QFont DialogFont();
QFont MakeWindowFont(int cellHeight);

// Cell height by average width, in pixels.
struct WindowFonts {
    QFont Status = MakeWindowFont(20); // 20 by 9
    QFont Large = MakeWindowFont(30);  // 30 by 18
    QFont Small = MakeWindowFont(15);  // 15 by 7
    QFont Button = MakeWindowFont(14); // 14 by 8
};

} // namespace kestrel
