/*
 * Scales layout rectangles to pixels in integer arithmetic: a font's letter width and height
 * become base units, and UnitsToPixels passes each coordinate through MulDiv with them.
 */
#include "ui/dialog_units.h"

#include <QFont>
#include <QFontMetrics>
#include <cstdint>

namespace kestrel {

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t num = product < 0 ? -product : product;
    const std::int64_t den = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // Adding half the divisor rounds to nearest, and working on magnitudes treats both signs
    // alike: 5 * 6 / 4 is (30 + 2) / 4 = 8, and -5 gives -8.
    const std::int64_t magnitude = (num + den / 2) / den;
    if (magnitude > INT32_MAX) return -1; // does not fit, as the platform answers
    return static_cast<std::int32_t>((product < 0) != (c < 0) ? -magnitude : magnitude);
}

DialogBaseUnits BaseUnitsFromMeasure(std::int32_t lettersWidth, std::int32_t cellHeight) {
    // For a width of 312: 312 / 26 = 12, then (12 + 1) / 2 = 6.
    return {(lettersWidth / 26 + 1) / 2, cellHeight};
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics m(font);
    return BaseUnitsFromMeasure(
        m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
        m.height());
}

UnitRect UnitsToPixels(const UnitRect& u, const DialogBaseUnits& base) {
    return {MulDiv(u.X, base.X, 4), MulDiv(u.Y, base.Y, 8), MulDiv(u.W, base.X, 4),
            MulDiv(u.H, base.Y, 8)};
}

} // namespace kestrel
