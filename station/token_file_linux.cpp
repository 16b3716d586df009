#include "station/token_file.h"

#include <sys/stat.h>

namespace kestrel {

bool OthersMayRead(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return false; // the open that follows tells why
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

} // namespace kestrel
