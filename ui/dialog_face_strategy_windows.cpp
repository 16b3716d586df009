#include "ui/dialog_face_strategy.h"

namespace kestrel {

QFont::StyleStrategy DialogFaceStrategy() {
    // Smoothed, as the system draws it. Windows' one-bit drawing of the Linux
    // Song face's Latin outlines loses their top rows (a 0 comes out as a U,
    // a colon not at all), and SimSun brings its own strikes for the dialog
    // size whatever is asked.
    return QFont::PreferDefault;
}

} // namespace kestrel
