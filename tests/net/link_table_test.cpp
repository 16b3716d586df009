// The kernel's routing messages read into the controller interface's state:
// messages built as the kernel builds them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/link_table.h"

namespace kestrel {
namespace {

using State = ControllerCarrier::State;

// Appends one attribute: header, data and padding to a multiple of four. rta_len leaves the
// padding out, so "kveth0" with its NUL, 7 bytes, has length 11 but takes up 12.
void Attribute(std::vector<std::uint8_t>& m, unsigned short type, const void* data, std::size_t n) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    a.rta_type = type;
    // Kept as an offset because resize may move the buffer.
    const std::size_t at = m.size();
    m.resize(at + RTA_ALIGN(a.rta_len));
    std::memcpy(m.data() + at, &a, sizeof a);
    std::memcpy(m.data() + at + RTA_LENGTH(0), data, n);
}

std::vector<std::uint8_t> Message(unsigned short type, const void* fixed, std::size_t n,
                                  const std::vector<std::uint8_t>& attributes = {}) {
    std::vector<std::uint8_t> m(NLMSG_HDRLEN + NLMSG_ALIGN(n));
    std::memcpy(m.data() + NLMSG_HDRLEN, fixed, n);
    m.insert(m.end(), attributes.begin(), attributes.end());
    nlmsghdr h{};
    // The length covers header, fixed part and attributes, so it can be set only after the
    // attributes are in.
    h.nlmsg_len = static_cast<std::uint32_t>(m.size());
    h.nlmsg_type = type;
    std::memcpy(m.data(), &h, sizeof h);
    return m;
}

std::vector<std::uint8_t> Link(int index, unsigned flags, const std::string& name,
                               bool removed = false) {
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_flags = flags;
    std::vector<std::uint8_t> a;
    Attribute(a, IFLA_IFNAME, name.c_str(), name.size() + 1);
    return Message(removed ? RTM_DELLINK : RTM_NEWLINK, &i, sizeof i, a);
}

std::vector<std::uint8_t> Address(int index, const char* ip, bool removed = false) {
    ifaddrmsg i{};
    i.ifa_family = AF_INET;
    i.ifa_prefixlen = 24;
    i.ifa_index = static_cast<unsigned>(index);
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    std::vector<std::uint8_t> attrs;
    // Both attributes carry the interface's own address, four bytes in network order as inet_pton
    // leaves them.
    Attribute(attrs, IFA_LOCAL, &a, 4);
    Attribute(attrs, IFA_ADDRESS, &a, 4);
    return Message(removed ? RTM_DELADDR : RTM_NEWADDR, &i, sizeof i, attrs);
}

std::vector<std::uint8_t> Done() {
    int zero = 0;
    return Message(NLMSG_DONE, &zero, sizeof zero);
}

// Messages lie back to back, as in one read from the kernel. Each part is already a multiple of
// four long, so the next header starts aligned.
std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr unsigned UpRunning = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

TEST(LinkTable, FollowsTheInterfaceHoldingTheControllerSubnet) {
    LinkTable t;
    // Apply returns true when it meets the message that ends a dump; the single changes further
    // down carry none and give false.
    EXPECT_TRUE(t.Apply(Join({Link(1, UpRunning, "lo"), Link(5, UpRunning, "kveth0"), Done()})));
    EXPECT_TRUE(t.Apply(Join({Address(1, "127.0.0.1"), Address(5, "192.168.15.1"), Done()})));
    EXPECT_EQ(t.Controller().Is, State::Unknown) << "not before both dumps are read";
    t.MarkComplete();
    EXPECT_EQ(t.Controller().Is, State::Up);
    EXPECT_STREQ(t.Controller().Interface.data(), "kveth0");

    // The steps share one table and build on each other, so their order matters. The last removes
    // only the link, and the address on it must go too.
    struct Step {
        const char* Name;
        std::vector<std::uint8_t> Message;
        State Then;
    } steps[] = {
        {"the far end unplugged", Link(5, IFF_UP, "kveth0"), State::NoCarrier},
        {"the cable back", Link(5, UpRunning, "kveth0"), State::Up},
        {"the interface set down", Link(5, 0, "kveth0"), State::InterfaceDown},
        {"up again", Link(5, UpRunning, "kveth0"), State::Up},
        {"another interface changes", Link(1, 0, "lo"), State::Up},
        {"the address removed", Address(5, "192.168.15.1", true), State::NoAddress},
        {"an address on another subnet", Address(5, "192.168.16.1"), State::NoAddress},
        {"the address back", Address(5, "192.168.15.1"), State::Up},
        {"the interface removed", Link(5, 0, "kveth0", true), State::NoAddress},
    };
    for (const Step& s : steps) {
        EXPECT_FALSE(t.Apply(s.Message)) << s.Name;
        EXPECT_EQ(t.Controller().Is, s.Then) << s.Name;
    }
}

TEST(LinkTable, AnyInterfaceThatCarriesTheSubnetWillDo) {
    LinkTable t;
    // Both hold an address in the subnet, but only eth1 has a carrier, so it is chosen. When it
    // loses its carrier neither is left and the state falls to NoCarrier.
    t.Apply(Join({Link(2, IFF_UP, "eth0"), Link(3, UpRunning, "eth1"), Address(2, "192.168.15.7"),
                  Address(3, "192.168.15.8")}));
    t.MarkComplete();
    EXPECT_EQ(t.Controller().Is, State::Up);
    EXPECT_STREQ(t.Controller().Interface.data(), "eth1");
    t.Apply(Link(3, IFF_UP, "eth1"));
    EXPECT_EQ(t.Controller().Is, State::NoCarrier);
}

// Whatever the bytes, reading them ends, and nothing outside them is read
// (the sanitizers watch that).
TEST(LinkTable, MalformedMessagesArePassedOver) {
    const auto good = Join({Link(5, UpRunning, "kveth0"), Address(5, "192.168.15.1")});
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        // Cuts the buffer anywhere from empty to whole; the overwrites that follow can then also
        // hit the length fields.
        bytes.resize(random() % (good.size() + 1));
        for (int k = 0; k < 3 && !bytes.empty(); ++k)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        LinkTable t;
        t.Apply(bytes);
        t.MarkComplete();
        (void)t.Controller();
    }
    LinkTable t;
    // Twenty bytes hold the 16-byte header and four of the link's fixed part, while the header
    // claims 44. The message is passed over, so the completed table has no address.
    const auto cut = std::vector<std::uint8_t>(good.begin(), good.begin() + 20);
    t.Apply(cut);
    t.MarkComplete();
    EXPECT_EQ(t.Controller().Is, State::NoAddress);
}

} // namespace
} // namespace kestrel
