#include "ui/dialog_face_strategy.h"

namespace kestrel {

QFont::StyleStrategy DialogFaceStrategy() {
    // Drawn in whole pixels like the desktop it was designed on: its
    // Chinese glyphs come from one-bit strikes anyway, and its hairline
    // Latin strokes, smoothed, come out at half brightness, so that a
    // box's digits would read dim grey instead of light grey.
    return QFont::NoAntialias;
}

} // namespace kestrel
