#include "service/atomic_file.h"

namespace kestrel {

int WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return WriteFileAtomically(".", path, bytes);
    return WriteFileAtomically(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1),
                               bytes);
}

} // namespace kestrel
