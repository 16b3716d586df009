#pragma once
// Which senders' datagrams reach the parser: the allowed senders from the
// settings, and the log's account of the refused. A spoofing flood may come
// from any number of addresses: the refused are named in the log up to a
// fixed count, then one line says the rest are only counted. Nothing here
// allocates once the list is read, but the lines the log is given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/sender_allow_list.h"
#include "session/address_set.h"

namespace kestrel {

class SenderGate {
  public:
    static constexpr std::size_t RefusedSendersLogged = 256;

    // The list from the settings, in place of the one before; the log is
    // told what in it cannot be read or admits everyone.
    void Allow(std::string_view allowedSenders);

    // What the log was told of a datagram's sender.
    enum class Said : std::uint8_t {
        Nothing,
        Refused, // the first from this address: named
        Closing, // the first beyond those named: the rest are counted
    };
    struct Verdict {
        bool Passes = true; // handed to the parser; refused ones are only recorded
        Said Logged = Said::Nothing;
        bool operator==(const Verdict&) const = default;
    };
    // Every datagram on the command endpoint, read or not.
    Verdict Judge(std::uint32_t ip);

  private:
    SenderAllowList allowed_;
    AddressSet<RefusedSendersLogged> refused_;
    bool closingLogged_ = false;
};

} // namespace kestrel
