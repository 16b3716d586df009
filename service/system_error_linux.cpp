/*
 * Decodes strerror's words for an errno from the locale's encoding.
 */
#include "service/system_error.h"

#include <cstring>

namespace kestrel {

QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace kestrel
