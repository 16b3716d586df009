#pragma once
// Who may send motion messages: IPv4 addresses and networks from the
// settings ("127.0.0.1, 192.168.1.0/24"). Pure code, no I/O. The console and
// `kestrel --check-config` both read the list here, so the check reports
// exactly what the console will admit.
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
    // The entries that could be read, as networks, in the order written.
    std::vector<Ipv4Network> Networks;
    // True when the text holds anything but blanks: then an address matching
    // no entry is refused, even if every entry was malformed or empty. A
    // blank or missing list admits anyone.
    bool Restricted = false;
    // Entries that could not be read, as written; they allow nobody.
    std::vector<std::string> Malformed;
    // Readable entries, as written, that admit every address (a /0 network).
    std::vector<std::string> AdmitAll;
    // How many entries are empty (nothing between two commas); they are
    // skipped.
    std::size_t Empty = 0;

    bool Allows(std::uint32_t ip) const noexcept;

    // Networks as sorted, merged address ranges: a long list costs a binary
    // search a datagram, not a walk through every entry.
    struct Range {
        std::uint32_t First = 0;
        std::uint32_t Last = 0;
    };
    std::vector<Range> Ranges;
};

// Reads a comma-separated list; blanks around entries are ignored. An entry
// is a dotted quad of decimal octets 0..255, optionally followed by "/n"
// with n in 0..32; no leading zeros (so "010.0.0.1" and "/08" are refused
// rather than guessed at), no sign, no blanks inside.
SenderAllowList ParseSenderAllowList(std::string_view text);

// Dotted quad, host byte order in; "a.b.c.d" out.
std::string FormatIpv4(std::uint32_t ip);

} // namespace kestrel
