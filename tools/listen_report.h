#pragma once
// What kestrel-send listen prints: a line for each datagram, saying what the
// console makes of it, and a tally of the drops by reason. Pure: bytes in,
// text out.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/drop_reason.h"

namespace kestrel::tools {

// "six-axis pose x=10 y=-20 z=500 u=-200 v=100 w=-30", the same with "; not
// in the documented form: ..." after it, or "dropped: ..." with the reason.
// bytes is the whole datagram, however long.
std::string HeardText(std::span<const std::uint8_t> bytes);

// "12:34:56.789 127.0.0.1:40000 36 bytes: " followed by HeardText.
std::string HeardLine(std::string_view localTime, std::string_view sender,
                      std::span<const std::uint8_t> bytes);

class ListenTally {
  public:
    void Add(const DatagramExplanation& e);
    std::int64_t Heard() const { return heard_; }
    // "5 datagrams: 1 accepted, 1 not in the documented form, 3 dropped
    // (length 1, tag 1, too long 1)".
    std::string Summary() const;

  private:
    std::int64_t heard_ = 0;
    std::array<std::int64_t, 3> byVerdict_{};
    std::array<std::int64_t, DatagramReasonCount> droppedBy_{};
};

} // namespace kestrel::tools
