/*
 * Turns the settings text into address ranges and decides whether a sender is admitted.
 * ParseSenderAllowList cuts the text at commas, files each entry as a network, empty or malformed,
 * and has Merge build the sorted, disjoint Ranges. Allows reads only Restricted and Ranges, so
 * changing Networks afterwards has no effect until Ranges is rebuilt.
 */
#include "net/sender_allow_list.h"

#include <algorithm>
#include <charconv>

namespace kestrel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Strict decimal 0..max: digits only, no sign, no leading zeros but "0".
bool ReadNumber(std::string_view s, std::uint32_t max, std::uint32_t& out) {
    // Three digits are enough for 255 and 32, and they rule out overflow in the conversion.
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
        // The fourth part takes all that is left, so "1.2.3.4.5" hands "4.5" to ReadNumber, which
        // refuses it.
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
    // Shifting a 32-bit value by 32 is undefined, so /0 is handled apart. /24 shifts by 8 and
    // gives 0xFFFFFF00.
    out.Mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    out.Address = ip & out.Mask;
    return true;
}

std::vector<SenderAllowList::Range> Merge(const std::vector<Ipv4Network>& networks) {
    std::vector<SenderAllowList::Range> ranges;
    ranges.reserve(networks.size());
    for (const Ipv4Network& n : networks)
        ranges.push_back({n.Address, n.Address | ~n.Mask});
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.First < b.First; });
    std::vector<SenderAllowList::Range> merged;
    // Each range is compared only with the last merged one, which is enough because they are
    // sorted by First. Taking the larger Last keeps a nested network from shortening the range
    // around it.
    for (const auto& r : ranges) {
        // Adjacent ranges join too; Last + 1 cannot wrap unless Last is the
        // top address, which no later range can start beyond.
        if (!merged.empty() &&
            (merged.back().Last == 0xFFFFFFFFu || r.First <= merged.back().Last + 1))
            merged.back().Last = std::max(merged.back().Last, r.Last);
        else
            merged.push_back(r);
    }
    return merged;
}

} // namespace

bool SenderAllowList::Allows(std::uint32_t ip) const noexcept {
    if (!Restricted) return true;
    // The last range that starts at or below ip is the only one that can hold it.
    const auto after =
        std::upper_bound(Ranges.begin(), Ranges.end(), ip,
                         [](std::uint32_t v, const Range& r) { return v < r.First; });
    // begin() means that ip lies below every range or that there are none, and then there is no
    // previous range to look at.
    return after != Ranges.begin() && ip <= std::prev(after)->Last;
}

SenderAllowList ParseSenderAllowList(std::string_view text) {
    SenderAllowList list;
    list.Restricted = !Trim(text).empty();
    if (!list.Restricted) return list;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = Trim(text.substr(0, comma));
        Ipv4Network n;
        if (entry.empty()) {
            ++list.Empty;
        } else if (ReadNetwork(entry, n)) {
            list.Networks.push_back(n);
            if (n.Mask == 0) list.AdmitAll.emplace_back(entry);
        } else {
            list.Malformed.emplace_back(entry);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    list.Ranges = Merge(list.Networks);
    return list;
}

std::string FormatIpv4(std::uint32_t ip) {
    return std::to_string(ip >> 24) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' +
           std::to_string((ip >> 8) & 0xFF) + '.' + std::to_string(ip & 0xFF);
}

} // namespace kestrel
