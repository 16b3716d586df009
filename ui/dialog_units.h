#pragma once
// Window layouts are written in dialog units, which scale with the dialog
// font: a quarter of its average Latin letter width across, an eighth of its
// cell height down. Converting here keeps every control where the layout
// puts it whatever face and size the machine resolves the font to.
#include <cstdint>

class QFont;

namespace kestrel {

// a * b / c in 64-bit, rounded half away from zero; -1 when c is 0.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

struct DialogBaseUnits {
    std::int32_t X = 0; // average letter width in pixels
    std::int32_t Y = 0; // cell height in pixels
};

struct UnitRect {
    std::int32_t X = 0, Y = 0, W = 0, H = 0;
};

// Base units from the pixel width of the 52 letters A-Z a-z set side by
// side and the font's cell height: (width / 26 + 1) / 2 rounds the average.
DialogBaseUnits BaseUnitsFromMeasure(std::int32_t lettersWidth, std::int32_t cellHeight);
// The same measured on a font.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// Each of x, y, width and height is scaled on its own, so a control's right
// edge may differ by a pixel from the scaled x + w.
UnitRect UnitsToPixels(const UnitRect& units, const DialogBaseUnits& base);

} // namespace kestrel
