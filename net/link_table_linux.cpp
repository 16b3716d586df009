#include "net/link_table.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

#include "net/wire_addresses.h"

namespace kestrel {

namespace {

// The attributes after a fixed header, each bounds-checked against the
// message: a malformed one ends the walk.
template <typename F> void ForEachAttribute(const std::uint8_t* at, std::size_t length, F&& f) {
    while (length >= sizeof(rtattr)) {
        rtattr a;
        std::memcpy(&a, at, sizeof a);
        if (a.rta_len < sizeof(rtattr) || a.rta_len > length) return;
        f(a.rta_type, std::span(at + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0)));
        const std::size_t step = RTA_ALIGN(a.rta_len);
        if (step >= length) return;
        at += step;
        length -= step;
    }
}

} // namespace

bool LinkTable::Apply(std::span<const std::uint8_t> datagram) noexcept {
    bool done = false;
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, datagram.data() + offset, sizeof h);
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > datagram.size() - offset) break;
        const std::uint8_t* body = datagram.data() + offset + NLMSG_HDRLEN;
        const std::size_t bodyLength = h.nlmsg_len - NLMSG_HDRLEN;
        switch (h.nlmsg_type) {
        case NLMSG_DONE:
            done = true;
            break;
        case RTM_NEWLINK:
        case RTM_DELLINK: {
            if (bodyLength < sizeof(ifinfomsg)) break;
            ifinfomsg info;
            std::memcpy(&info, body, sizeof info);
            if (h.nlmsg_type == RTM_DELLINK) {
                DropLink(info.ifi_index);
                break;
            }
            std::span<const char> name;
            const std::size_t fixed = NLMSG_ALIGN(sizeof(ifinfomsg));
            if (bodyLength > fixed)
                ForEachAttribute(body + fixed, bodyLength - fixed,
                                 [&](unsigned type, std::span<const std::uint8_t> v) {
                                     if (type == IFLA_IFNAME)
                                         name = {reinterpret_cast<const char*>(v.data()), v.size()};
                                 });
            SetLink(info.ifi_index, info.ifi_flags, name);
            break;
        }
        case RTM_NEWADDR:
        case RTM_DELADDR: {
            if (bodyLength < sizeof(ifaddrmsg)) break;
            ifaddrmsg info;
            std::memcpy(&info, body, sizeof info);
            if (info.ifa_family != AF_INET) break;
            std::uint32_t local = 0, address = 0;
            bool haveLocal = false, haveAddress = false;
            const std::size_t fixed = NLMSG_ALIGN(sizeof(ifaddrmsg));
            if (bodyLength > fixed)
                ForEachAttribute(body + fixed, bodyLength - fixed,
                                 [&](unsigned type, std::span<const std::uint8_t> v) {
                                     if (v.size() != 4) return;
                                     std::uint32_t ip;
                                     std::memcpy(&ip, v.data(), 4);
                                     if (type == IFA_LOCAL) local = ntohl(ip), haveLocal = true;
                                     if (type == IFA_ADDRESS)
                                         address = ntohl(ip), haveAddress = true;
                                 });
            // On a point-to-point link IFA_ADDRESS is the far end's.
            if (!haveLocal && !haveAddress) break;
            const std::uint32_t ip = haveLocal ? local : address;
            const int index = static_cast<int>(info.ifa_index);
            if (h.nlmsg_type == RTM_DELADDR)
                DropAddress(index, ip);
            else
                SetAddress(index, ip);
            break;
        }
        default:
            break;
        }
        const std::size_t step = NLMSG_ALIGN(h.nlmsg_len);
        if (step >= datagram.size() - offset) break;
        offset += step;
    }
    return done;
}

ControllerCarrier LinkTable::Controller() const noexcept {
    ControllerCarrier out;
    if (!complete_) return out;
    out.Is = ControllerCarrier::State::NoAddress;
    for (std::size_t a = 0; a < addressCount_; ++a) {
        if (!InControllerSubnet(addresses_[a].Ip)) continue;
        const auto link =
            std::find_if(links_.begin(), links_.begin() + static_cast<std::ptrdiff_t>(linkCount_),
                         [&](const Interface& i) { return i.Index == addresses_[a].Index; });
        if (link == links_.begin() + static_cast<std::ptrdiff_t>(linkCount_)) continue;
        ControllerCarrier here;
        here.Interface = link->Name;
        here.Is = !(link->Flags & IFF_UP)        ? ControllerCarrier::State::InterfaceDown
                  : !(link->Flags & IFF_RUNNING) ? ControllerCarrier::State::NoCarrier
                                                 : ControllerCarrier::State::Up;
        // Any interface that can carry the frames will do.
        if (here.Is == ControllerCarrier::State::Up) return here;
        if (out.Is == ControllerCarrier::State::NoAddress) out = here;
    }
    return out;
}

void LinkTable::SetLink(int index, std::uint32_t flags, std::span<const char> name) noexcept {
    auto end = links_.begin() + static_cast<std::ptrdiff_t>(linkCount_);
    auto it =
        std::find_if(links_.begin(), end, [&](const Interface& i) { return i.Index == index; });
    if (it == end) {
        if (linkCount_ == MaxInterfaces) return;
        it = end;
        ++linkCount_;
        *it = Interface{};
        it->Index = index;
    }
    it->Flags = flags;
    if (!name.empty()) {
        it->Name.fill('\0');
        const std::size_t n = std::min(name.size(), it->Name.size() - 1);
        std::copy_n(name.begin(), n, it->Name.begin());
    }
}

void LinkTable::DropLink(int index) noexcept {
    auto end = links_.begin() + static_cast<std::ptrdiff_t>(linkCount_);
    auto it =
        std::find_if(links_.begin(), end, [&](const Interface& i) { return i.Index == index; });
    if (it == end) return;
    *it = links_[linkCount_ - 1];
    --linkCount_;
    // Its addresses went with it.
    for (std::size_t a = 0; a < addressCount_;)
        if (addresses_[a].Index == index)
            addresses_[a] = addresses_[--addressCount_];
        else
            ++a;
}

void LinkTable::SetAddress(int index, std::uint32_t ip) noexcept {
    for (std::size_t a = 0; a < addressCount_; ++a)
        if (addresses_[a].Index == index && addresses_[a].Ip == ip) return;
    if (addressCount_ == MaxAddresses) return;
    addresses_[addressCount_++] = {index, ip};
}

void LinkTable::DropAddress(int index, std::uint32_t ip) noexcept {
    for (std::size_t a = 0; a < addressCount_; ++a)
        if (addresses_[a].Index == index && addresses_[a].Ip == ip) {
            addresses_[a] = addresses_[--addressCount_];
            return;
        }
}

} // namespace kestrel
