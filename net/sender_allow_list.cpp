#include "net/sender_allow_list.h"

#include <charconv>

namespace kestrel {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Strict decimal 0..max: digits only, no sign, no leading zeros but "0".
bool ReadNumber(std::string_view s, std::uint32_t max, std::uint32_t& out) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s.front() == '0')) return false;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return false;
    out = v;
    return true;
}

bool ReadAddress(std::string_view s, std::uint32_t& out) {
    std::uint32_t ip = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return false;
        std::uint32_t octet = 0;
        if (!ReadNumber(s.substr(0, dot), 255, octet)) return false;
        ip = (ip << 8) | octet;
        s.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    out = ip;
    return s.empty();
}

bool ReadNetwork(std::string_view entry, Ipv4Network& out) {
    std::uint32_t bits = 32;
    const std::size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        if (!ReadNumber(entry.substr(slash + 1), 32, bits)) return false;
        entry = entry.substr(0, slash);
    }
    std::uint32_t ip = 0;
    if (!ReadAddress(entry, ip)) return false;
    out.Mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    out.Address = ip & out.Mask;
    return true;
}

} // namespace

bool SenderAllowList::Allows(std::uint32_t ip) const noexcept {
    if (!Restricted) return true;
    for (const Ipv4Network& n : Networks)
        if ((ip & n.Mask) == n.Address) return true;
    return false;
}

SenderAllowList ParseSenderAllowList(std::string_view text) {
    SenderAllowList list;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = Trim(text.substr(0, comma));
        if (!entry.empty()) {
            list.Restricted = true;
            Ipv4Network n;
            if (ReadNetwork(entry, n))
                list.Networks.push_back(n);
            else
                list.Malformed.emplace_back(entry);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

std::string FormatIpv4(std::uint32_t ip) {
    return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' +
           std::to_string((ip >> 8) & 0xFF) + '.' + std::to_string(ip & 0xFF);
}

} // namespace kestrel
