#pragma once
// Who may send motion messages: IPv4 addresses and networks from the
// settings ("127.0.0.1, 192.168.1.0/24"). Pure code, no I/O.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct Ipv4Network {
    std::uint32_t Address = 0; // host byte order, host bits cleared
    std::uint32_t Mask = 0;
};

struct SenderAllowList {
    // Empty: anyone may send.
    std::vector<Ipv4Network> Networks;
    // True when the settings named anyone at all: then an address matching
    // no entry is refused, even if every entry was malformed.
    bool Restricted = false;
    // Entries that could not be read, as written; they allow nobody.
    std::vector<std::string> Malformed;

    bool Allows(std::uint32_t ip) const noexcept;
};

// Reads a comma-separated list; blanks around entries are ignored.
SenderAllowList ParseSenderAllowList(std::string_view text);

// Dotted quad, host byte order in; "a.b.c.d" out.
std::string FormatIpv4(std::uint32_t ip);

} // namespace kestrel
