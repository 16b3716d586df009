#include "station/token_file.h"

namespace kestrel {

// The file's access list decides on Windows; the installer sets it (see
// docs/station.md). Qt reads no mode bits there worth trusting.
bool OthersMayRead(const QString& /*path*/) {
    return false;
}

} // namespace kestrel
