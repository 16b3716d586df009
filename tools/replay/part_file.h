#pragma once
// The system's part of reading a recording: one part opened without waiting
// (a FIFO would wait for a writer) and looked at before any byte is read
// (part_file_linux.cpp, part_file_windows.cpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kestrel::tools {

class PartFile {
  public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Empty when the part is open and a regular file; else why not, in words.
    std::string Open(const std::string& path);
    std::uint64_t Bytes() const noexcept { return bytes_; }
    // The bytes read into `into`, 0 at the end, or -1 with the errno.
    std::ptrdiff_t Read(std::span<std::uint8_t> into, int& error) noexcept;

  private:
    std::intptr_t handle_ = -1;
    std::uint64_t bytes_ = 0;
};

// Whether anything at all has this name, a dangling link included.
bool NameExists(const std::string& path);

} // namespace kestrel::tools
