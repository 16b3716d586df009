#pragma once
// The system's part of the console's memory across a restart: the clocks a
// last frame is stamped with, the boot it was written in, and the one page
// of a file that the session's thread stores its frames into and a helper
// brings to the disk (last_frame_page_linux.cpp, last_frame_page_windows.cpp).
#include <cstdint>
#include <string>

namespace kestrel {

// Milliseconds of the wall clock (Unix time), and since the boot began,
// counting the time the PC slept. Both allocate nothing, block never.
std::int64_t WallClockMs() noexcept;
std::int64_t BootClockMs() noexcept;

// The file of the last-frame page, mapped shared into the console.
class LastFrameMapping {
  public:
    LastFrameMapping() = default;
    ~LastFrameMapping();
    LastFrameMapping(const LastFrameMapping&) = delete;
    LastFrameMapping& operator=(const LastFrameMapping&) = delete;

    // Opens or creates the file, keeps what it holds when it is one page,
    // writes the page back whole (so that a full disk says so here, not at
    // a store into the mapping), maps it and keeps it in memory where the
    // system allows. 0, or the errno of what failed; nothing stays open then.
    int Map(const std::string& path);
    // Brings the page to the disk: 0 or the errno.
    int Sync() noexcept;
    // The mapped page (LastFrameMapBytes), or null before Map succeeded.
    std::uint8_t* Page() const noexcept { return page_; }

  private:
    std::uint8_t* page_ = nullptr;
    std::intptr_t file_ = -1;    // the descriptor, or the file's HANDLE
    std::intptr_t section_ = -1; // Windows: the file mapping's HANDLE
};

} // namespace kestrel
