// A game's datagram takes the whole road through real sockets: command
// endpoint, parser, inputs, effect hook, solver, positions, the next frame.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <string>

#include "support/fake_port.h"
#include "support/live_console.h"
#include "support/udp_peer.h"

namespace kestrel {
namespace {

using test::FrameEffects;
using test::FramePosition;
using test::LiveConsole;
using test::RunUntil;
using test::UdpPeer;

// Drives a live console over UDP and checks the frames it sends back. game_ sends text datagrams
// to port 1030; controllerSide_ listens on port 7408 for the resulting frames. Send returns once
// the command socket is drained, and NextFrame then discards queued frames, so the frame it
// returns left after the message was handled. Positions turns that frame into the six values the
// tests compare.
class MessagePath : public ::testing::Test {
  protected:
    UdpPeer controllerSide_{7408};
    UdpPeer game_;
    std::unique_ptr<LiveConsole> console_;

    void SetUp() override {
        ASSERT_TRUE(controllerSide_.Bound());
        MotionSettings s;
        s.FullTimeMs = 100; // the prepare ramp is one step
        console_ = std::make_unique<LiveConsole>(s);
    }
    // The next frame that leaves after everything sent so far was handled.
    std::vector<std::uint8_t> NextFrame() {
        while (controllerSide_.TryReceive()) {
        }
        std::optional<UdpPeer::Datagram> f;
        // The predicate also stores the datagram. If none comes in time, f stays empty and the
        // caller gets an empty frame, which Positions reads as six zeros.
        RunUntil([&] { return (f = controllerSide_.TryReceive()).has_value(); });
        return f ? f->Bytes : std::vector<std::uint8_t>{};
    }
    void Send(const std::string& m) {
        game_.SendTo(m, "127.0.0.1", 1030);
        // Handled once the port has nothing left to read.
        RunUntil([&] {
            QCoreApplication::processEvents();
            std::uint8_t b;
            // MSG_PEEK leaves the datagram for the console to read, and MSG_DONTWAIT makes an
            // empty queue answer -1 at once.
            return ::recv(console_->Session.CommandEndpoint().Descriptor(), &b, 1,
                          MSG_PEEK | MSG_DONTWAIT) < 0;
        });
    }
    ActuatorPulses Positions(const std::vector<std::uint8_t>& f) {
        ActuatorPulses p{};
        for (int a = 0; a < 6 && f.size() == 50; ++a)
            p[a] = FramePosition(f, a);
        return p;
    }
};

TEST_F(MessagePath, EachKindMovesThePlatformAfterPrepare) {
    console_->Session.Prepare();
    ASSERT_TRUE(RunUntil([&] { return !console_->Control().State().RampActive; }));
    EXPECT_EQ(Positions(NextFrame()), (ActuatorPulses{10000, 10000, 10000, 10000, 10000, 10000}));
    struct Case {
        std::string Datagram;
        ActuatorPulses Expected;
    } cases[] = {
        {"a0512b0300c0001d1024e1999f0000", {10000, 5859, 19, 20000, 20000, 0}},
        {"a1000b0500c0000", {19531, 9765, 0, 0, 0, 0}},
        {"z+0300u-0200v+0100", {17427, 14837, 15239, 0, 0, 0}},
        {"u0700d0300l0900r0200", {15640, 5937, 8130, 0, 0, 0}},
        {"x+0000y+0000z+0000u+0000v+0000w+0000", {8708, 8708, 8708, 8708, 8708, 8708}},
        {"x+1024y+1024z+1024u+1024v+1024w+1024", {16706, 20000, 0, 20000, 20000, 20000}},
    };
    for (const auto& c : cases) {
        Send(c.Datagram);
        EXPECT_EQ(Positions(NextFrame()), c.Expected) << c.Datagram;
    }
}

TEST_F(MessagePath, NotPreparedNothingMovesButTheDataFlagLights) {
    // Ten within one tick light it; two spare in case a tick falls between.
    for (int i = 0; i < 12; ++i)
        game_.SendTo("x+0100y+0000z+0500u+0000v+0000w+0000", "127.0.0.1", 1030);
    ASSERT_TRUE(RunUntil([&] { return console_->Control().Effects().EffectFlags[0] == 1; }));
    const auto frame = NextFrame();
    EXPECT_EQ(Positions(frame), ActuatorPulses{});
    EXPECT_EQ(FrameEffects(frame) & 1, 1);
}

TEST_F(MessagePath, RunAndStopDriveTheSecondFlag) {
    Send("stop");
    EXPECT_EQ(FrameEffects(NextFrame()) & 2, 2);
    for (int i = 0; i < 3; ++i)
        game_.SendTo("run", "127.0.0.1", 1030);
    // Send waits for an empty queue, so the three datagrams sent just before are handled too.
    Send("run");
    EXPECT_EQ(FrameEffects(NextFrame()) & 2, 0);
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    // The application object must exist before the tests run, because Send processes Qt events.
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
