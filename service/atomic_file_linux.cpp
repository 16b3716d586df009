#include "service/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {

namespace {

int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

int WriteFileAtomically(const std::string& folder, const std::string& name,
                        std::string_view bytes) {
    // The temporary must be in the target's own folder for the rename to be
    // atomic, so a name that reaches into another folder is refused.
    if (folder.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return EINVAL;
    const std::string target = folder + '/' + name;
    // Hidden and ending in random letters: the collector reads *.prom only,
    // and two writers never share a temporary.
    std::string temp = folder + "/." + name + ".XXXXXX";
    // Close-on-exec: the console starts games, which must not inherit it.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int error = WriteAll(fd, bytes);
    // mkostemp makes it 0600; node-exporter reads it as its own user.
    if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
    // On disk before the rename, so that a power cut leaves the old file or
    // the new one, never an empty one under the target's name.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    return error;
}

} // namespace kestrel
