/*
 * Builds the console's fonts from one list of faces, sizing the bold window fonts by their
 * measured line height.
 */
#include "console/window_fonts.h"

#include <QFontMetrics>

namespace kestrel {

QStringList ChineseSansFaces() {
    return {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
            QStringLiteral("SimHei"), QStringLiteral("sans-serif")};
}

QFont DialogFont() {
    QFont f;
    f.setFamilies(QStringList{QStringLiteral("MS Shell Dlg")} + ChineseSansFaces());
    f.setPointSize(9);
    return f;
}

QFont MakeWindowFont(int cellHeight) {
    QFont f;
    f.setFamilies(ChineseSansFaces());
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    // Starts at the cell height and shrinks pixel by pixel; at 1 the search ends, fitting or not.
    int pixels = cellHeight;
    f.setPixelSize(pixels);
    while (pixels > 1 && QFontMetrics(f).height() > cellHeight) f.setPixelSize(--pixels);
    return f;
}

} // namespace kestrel
