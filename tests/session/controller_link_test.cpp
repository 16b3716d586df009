// The controller link, step by step in virtual time: what each send and
// each word of the carrier watch does to the link, to whether the operator
// is told the controller is not connected, to the seat's delivery, and to
// what the window and the recording hear.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "session/controller_link.h"

namespace kestrel {
namespace {

using Carrier = ControllerCarrier::State;
using L = ControllerLink;
using D = FrameDelivery;

struct Heard final : ControllerLinkState::Listener {
    std::vector<std::string> Said;
    void LinkChanged(ControllerLink link, const QString& detail) override {
        const char* names[] = {"unknown", "sending", "failing", "no endpoint"};
        std::string s = names[static_cast<int>(link)];
        if (!detail.isEmpty()) s += ": " + detail.toStdString();
        Said.push_back(s);
    }
    void ShowStatus(OperatorStatus status) override {
        Said.emplace_back(status == OperatorStatus::ControllerDisconnected ? "disconnected"
                          : status == OperatorStatus::ControllerConnected  ? "connected"
                                                                           : "other");
    }
};

// One thing that happens to the link, and what must follow from it.
struct Step {
    enum Kind { Send, CarrierIs, NoEndpoint } What;
    int Arg = 0; // the send's errno, or the carrier's state
    std::int64_t AtMs = 0;
    L Link;
    bool Down;
    D Delivery;
    std::vector<std::string> Said;
    int Met = -1; // for a send: what the frame is taken to have met (-1: its own error)
};

std::string Err(int e) {
    return std::strerror(e);
}

ControllerCarrier CarrierOf(int state) {
    ControllerCarrier c;
    c.Is = static_cast<Carrier>(state);
    std::strncpy(c.Interface.data(), "kveth0", c.Interface.size() - 1);
    return c;
}

void Play(const std::vector<Step>& steps) {
    Heard heard;
    ControllerLinkState link(heard);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        heard.Said.clear();
        switch (s.What) {
        case Step::Send: {
            const int met = link.OnSend(s.Arg, s.AtMs);
            EXPECT_EQ(met, s.Met < 0 ? s.Arg : s.Met);
            break;
        }
        case Step::CarrierIs:
            link.OnCarrier(CarrierOf(s.Arg), s.AtMs);
            break;
        case Step::NoEndpoint:
            link.OnNoEndpoint(s.Arg, s.AtMs);
            break;
        }
        EXPECT_EQ(link.Link(), s.Link);
        EXPECT_EQ(link.ReportedDown(), s.Down);
        EXPECT_EQ(link.Delivery(), s.Delivery);
        EXPECT_EQ(heard.Said, s.Said);
    }
}

constexpr int NoCarrier = static_cast<int>(Carrier::NoCarrier);
constexpr int IfDown = static_cast<int>(Carrier::InterfaceDown);
constexpr int NoAddress = static_cast<int>(Carrier::NoAddress);
constexpr int Up = static_cast<int>(Carrier::Up);
constexpr int Unknown = static_cast<int>(Carrier::Unknown);

TEST(ControllerLinkTransitions, FailingSendsAreToldAfterASecondAndEachNewErrorIsNews) {
    Play({
        {Step::Send, 0, 0, L::Sending, false, D::Reaching, {"sending"}},
        {Step::Send, 0, 50, L::Sending, false, D::Reaching, {}},
        {Step::Send,
         ENETUNREACH,
         100,
         L::Failing,
         false,
         D::Reaching,
         {"failing: " + Err(ENETUNREACH)}},
        {Step::Send, ENETUNREACH, 1099, L::Failing, false, D::Reaching, {}},
        {Step::Send, ENETUNREACH, 1100, L::Failing, true, D::Unreachable, {"disconnected"}},
        {Step::Send,
         EHOSTUNREACH,
         1150,
         L::Failing,
         true,
         D::Unreachable,
         {"failing: " + Err(EHOSTUNREACH)}},
        {Step::Send, 0, 1200, L::Sending, false, D::Reaching, {"sending", "connected"}},
        // A single failure between good sends is never told.
        {Step::Send, EPERM, 1250, L::Failing, false, D::Reaching, {"failing: " + Err(EPERM)}},
        {Step::Send, 0, 1300, L::Sending, false, D::Reaching, {"sending"}},
        // The second's count starts over after a send that left.
        {Step::Send, EPERM, 2000, L::Failing, false, D::Reaching, {"failing: " + Err(EPERM)}},
        {Step::Send, EPERM, 2999, L::Failing, false, D::Reaching, {}},
    });
}

TEST(ControllerLinkTransitions, ACarrierLostIsToldAtOnceAndFramesMeetItUntilItIsBack) {
    Play({
        {Step::Send, 0, 0, L::Sending, false, D::Reaching, {"sending"}},
        {Step::CarrierIs,
         NoCarrier,
         10,
         L::Failing,
         true,
         D::NoCarrier,
         {"failing: no carrier on kveth0 (cable or switch)", "disconnected"}},
        {Step::Send, 0, 50, L::Failing, true, D::NoCarrier, {}, ENETDOWN},
        // Another cause while down is news; the operator was told already.
        {Step::CarrierIs,
         IfDown,
         60,
         L::Failing,
         true,
         D::InterfaceDown,
         {"failing: interface kveth0 is down"}},
        {Step::CarrierIs,
         NoAddress,
         70,
         L::Failing,
         true,
         D::NoAddress,
         {"failing: no interface holds an address in the controller's subnet 192.168.15.0/24"}},
        {Step::CarrierIs, NoAddress, 80, L::Failing, true, D::NoAddress, {}},
        // Back, but said up only by the next frame that leaves.
        {Step::CarrierIs, Up, 90, L::Failing, true, D::Unreachable, {}},
        {Step::Send, 0, 100, L::Sending, false, D::Reaching, {"sending", "connected"}},
        {Step::CarrierIs, Unknown, 110, L::Sending, false, D::Reaching, {}},
    });
}

TEST(ControllerLinkTransitions, BeforeAnyFrameAndWithoutAnEndpoint) {
    // A carrier lost before the first frame: down at once all the same.
    Play({
        {Step::CarrierIs, Up, 0, L::Unknown, false, D::NotYet, {}},
        {Step::CarrierIs,
         NoCarrier,
         5,
         L::Failing,
         true,
         D::NoCarrier,
         {"failing: no carrier on kveth0 (cable or switch)", "disconnected"}},
    });
    // No endpoint is down for good: the carrier is no news, failing sends
    // change nothing the operator hears.
    Play({
        {Step::NoEndpoint,
         EADDRINUSE,
         0,
         L::NoEndpoint,
         true,
         D::NoEndpoint,
         {"no endpoint: " + Err(EADDRINUSE), "disconnected"}},
        {Step::CarrierIs, NoCarrier, 10, L::NoEndpoint, true, D::NoEndpoint, {}},
    });
}

TEST(ControllerLinkTransitions, TheSeatsWordsNameTheInterfaceOrTheError) {
    Heard heard;
    ControllerLinkState link(heard);
    EXPECT_EQ(link.DeliveryDetail(link.Delivery()), "");
    link.OnSend(ENETUNREACH, 0);
    link.OnSend(ENETUNREACH, 1000);
    EXPECT_EQ(link.DeliveryDetail(link.Delivery()), Err(ENETUNREACH));
    EXPECT_EQ(link.Detail().toStdString(), Err(ENETUNREACH));
    link.OnCarrier(CarrierOf(IfDown), 1100);
    EXPECT_EQ(link.DeliveryDetail(link.Delivery()), "kveth0");
    EXPECT_EQ(link.Detail().toStdString(), "interface kveth0 is down");
    EXPECT_FALSE(link.Up());
    link.OnCarrier(CarrierOf(Up), 1200);
    link.OnSend(0, 1250);
    EXPECT_TRUE(link.Up());
    EXPECT_EQ(link.DeliveryDetail(link.Delivery()), "");
}

} // namespace
} // namespace kestrel
