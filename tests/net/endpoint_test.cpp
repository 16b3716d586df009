// Real sockets in a private network namespace (run through run_in_netns.sh):
// the console's endpoints against a controller and a game on the other side.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <string>

#include <sys/socket.h>

#include "support/fake_port.h"
#include "support/live_console.h"
#include "support/udp_peer.h"

namespace kestrel {
namespace {

using test::FramePosition;
using test::LiveConsole;
using test::RunUntil;
using test::UdpPeer;

// Collects the controller-side view: frames arriving on 7408.
struct ControllerSide {
    // Binds the controller's port as soon as the struct is made, so create it before the console
    // or the first frames may find nobody listening.
    UdpPeer Socket{7408};
    std::vector<UdpPeer::Datagram> Frames;
    void Drain() {
        while (auto d = Socket.TryReceive())
            Frames.push_back(std::move(*d));
    }
    // Counts the frames collected since the struct was made, not new ones, because Frames is never
    // emptied. A second call with the same n succeeds at once.
    bool WaitFrames(std::size_t n, int boundMs = 3000) {
        return RunUntil(
            [&] {
                Drain();
                return Frames.size() >= n;
            },
            boundMs);
    }
};

// A motion message of 30 characters that sets all six axes to 512. Padding with x reaches a wanted
// datagram length; a padTo of 30 or less changes nothing.
std::string Message(std::size_t padTo = 0) {
    std::string m = "a0512b0512c0512d0512e0512f0512";
    if (padTo > m.size()) m.append(padTo - m.size(), 'x');
    return m;
}

TEST(Endpoints, FramesLeaveFromPort8410ToTheControllerSubnet) {
    ControllerSide controller;
    ASSERT_TRUE(controller.Socket.Bound());
    LiveConsole console;
    EXPECT_TRUE(console.Alerts.Boxes.empty());
    ASSERT_TRUE(controller.WaitFrames(3));
    for (const auto& f : controller.Frames) {
        EXPECT_EQ(f.FromPort, 8410);
        EXPECT_EQ(f.Bytes.size(), 50u);
    }
}

TEST(Endpoints, AcknowledgementOnlyCountsOnTheControllerEndpoint) {
    LiveConsole console;
    UdpPeer peer;
    const std::vector<std::uint8_t> ack(ControllerAckFrame.begin(), ControllerAckFrame.end());
    // On the command endpoint an acknowledgement is just a dropped datagram.
    peer.SendTo(ack, "127.0.0.1", 1030);
    peer.SendTo(Message(), "127.0.0.1", 1030); // marks the end of what was sent
    ASSERT_TRUE(RunUntil([&] { return console.Control().Inputs().SixAxis[0] == 512; }));
    EXPECT_FALSE(console.Control().ControllerAckSeen());
    // A valid motion message on the controller endpoint is never parsed.
    console.Session.SetInputs({});
    // The motion message goes first, so by the time the acknowledgement is seen it has already
    // been through the endpoint. The inputs were cleared before, so a parsed message would show as
    // 100 in them.
    peer.SendTo("a0100b0100c0100d0100e0100f0100", "192.168.15.1", 8410);
    peer.SendTo(ack, "192.168.15.1", 8410);
    ASSERT_TRUE(RunUntil([&] { return console.Control().ControllerAckSeen(); }));
    EXPECT_EQ(console.Control().Inputs(), MotionInputs{});
    EXPECT_EQ(console.Control().Effects().Effect1Counter, 1); // only the first message counted
}

TEST(Endpoints, OversizedAndEmptyDatagramsAreDroppedWhole) {
    LiveConsole console;
    UdpPeer peer;
    peer.SendTo(std::string(), "127.0.0.1", 1030);
    // One byte over the limit of 256, while the message below is exactly at it and must be taken.
    // The two carry different first axes, 1512 and 712, so the result tells which one was parsed.
    std::string big = Message(257);
    big[1] = '1'; // would read 1512 if it were truncated and parsed
    peer.SendTo(big, "127.0.0.1", 1030);
    std::string exact = Message(256);
    exact[1] = '0';
    exact[2] = '7';
    peer.SendTo(exact, "127.0.0.1", 1030);
    ASSERT_TRUE(RunUntil([&] { return console.Control().Inputs().SixAxis[0] != 0; }));
    EXPECT_EQ(console.Control().Inputs().SixAxis[0], 712);
    EXPECT_EQ(console.Control().Effects().Effect1Counter, 1);
}

TEST(Endpoints, EveryPendingDatagramIsHandledInOrder) {
    LiveConsole console;
    UdpPeer peer;
    // Far more than one notification's batch: all arrive, the last one wins.
    for (int i = 0; i < 1000; ++i) {
        // Thirty characters and the terminating zero, which the string built below leaves out.
        // %04d keeps each number at four digits, so the length never varies.
        char m[31];
        std::snprintf(m, sizeof m, "a%04db0000c0000d0000e0000f0000", i % 1000);
        peer.SendTo(std::string(m, 30), i % 2 ? "127.0.0.1" : "192.168.15.1", 1030);
    }
    ASSERT_TRUE(RunUntil([&] { return console.Control().Inputs().SixAxis[0] == 999; }));
    // This counter is no plain tally: one message leaves it at 1, but a thousand leave it at 10.
    EXPECT_EQ(console.Control().Effects().Effect1Counter, 10);
}

// Counts what the endpoint passes on and keeps the last sender; the bytes themselves are ignored.
class CountingSink : public DatagramSink {
  public:
    int Messages = 0;
    SenderAddress Last;
    void OnDatagram(std::span<const std::uint8_t>, SenderAddress from) override {
        ++Messages;
        Last = from;
    }
};

TEST(Endpoints, OneNotificationHandlesABoundedBatch) {
    UdpEndpoint socket;
    ASSERT_EQ(socket.Open(1031), 0);
    CountingSink sink;
    socket.SetSink(&sink);
    UdpPeer peer;
    for (int i = 0; i < 500; ++i)
        peer.SendTo(Message(), "127.0.0.1", 1031);
    // Called by hand before the event loop has run, so exactly one batch is taken from the 500
    // waiting datagrams. Running the loop first would let further notifications in and spoil the
    // count.
    socket.OnReceive();
    EXPECT_EQ(sink.Messages, UdpEndpoint::MaxBatch); // the rest waits for the next turn of the loop
    ASSERT_TRUE(RunUntil([&] { return sink.Messages == 500; }));
    EXPECT_EQ(sink.Last.Ip, 0x7F000001u);
}

// What the endpoint never parses still reaches the sink, for the recording:
// the true length, the first 256 bytes and the sender; the counts stay.
TEST(Endpoints, DatagramsNeverParsedReachTheSinkWithTheirTrueLength) {
    struct NotReadSink : CountingSink {
        std::vector<std::pair<std::size_t, std::string>> NotRead;
        void OnDatagramNotRead(std::size_t length, std::span<const std::uint8_t> first,
                               SenderAddress) override {
            // Copies the bytes, since the span is only a view and the test looks at them after the
            // call has returned.
            NotRead.emplace_back(length, std::string(first.begin(), first.end()));
        }
    };
    UdpEndpoint socket;
    ASSERT_EQ(socket.Open(1031), 0);
    NotReadSink sink;
    socket.SetSink(&sink);
    UdpPeer peer;
    const std::string big = Message(3000);
    // The 256-byte message is the only one that is parsed, and it goes last. Once the sink has
    // counted it, the three before it have been dealt with.
    for (const std::string& m : {std::string(), big, Message(257), Message(256)})
        peer.SendTo(m, "127.0.0.1", 1031);
    ASSERT_TRUE(RunUntil([&] { return sink.Messages == 1; }));
    ASSERT_EQ(sink.NotRead.size(), 3u);
    EXPECT_EQ(sink.NotRead[0], (std::pair<std::size_t, std::string>{0, ""}));
    EXPECT_EQ(sink.NotRead[1], (std::pair<std::size_t, std::string>{3000, big.substr(0, 256)}));
    EXPECT_EQ(sink.NotRead[2].first, 257u);
    EXPECT_EQ(socket.OversizeDrops(), 3u);
    EXPECT_EQ(socket.EmptyDrops(), 1u);
}

TEST(Endpoints, ControllerSocketBroadcastsButNeverThroughAGateway) {
    LiveConsole console;
    const int fd = console.Session.ControllerEndpoint().Descriptor();
    ASSERT_GE(fd, 0);
    // Without SO_BROADCAST the system refuses to send to a broadcast address. SO_DONTROUTE limits
    // sending to directly connected networks, so frames can't leave through a router.
    for (const int option : {SO_BROADCAST, SO_DONTROUTE}) {
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, option, &on, &len), 0);
        EXPECT_EQ(on, 1) << option;
    }
}

TEST(Endpoints, OnlyAllowedSendersMoveThePlatform) {
    MotionSettings s;
    s.AllowedSenders = "192.168.15.1";
    LiveConsole console(s);
    int refused = 0;
    QObject::connect(&console.Session, &ConsoleSession::datagramDropped, [&](DropCause cause) {
        if (cause == DropCause::SenderRefused) ++refused;
    });
    UdpPeer peer;
    peer.SendTo("a0100b0100c0100d0100e0100f0100", "127.0.0.1", 1030); // from 127.0.0.1: refused
    peer.SendTo("a0200b0200c0200d0200e0200f0200", "192.168.15.1", 1030);
    // The refused message was sent first, so once 200 has arrived its refusal has been counted
    // too.
    ASSERT_TRUE(RunUntil([&] { return console.Control().Inputs().SixAxis[0] == 200; }));
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(console.Control().Effects().Effect1Counter, 1);
}

TEST(Endpoints, TakenCommandPortIsReportedAndFramesStillGo) {
    // Takes the command port before the console starts, so the console's own attempt to open it
    // fails. The controller endpoint has its own socket and must go on sending.
    UdpPeer squatter(1030);
    ASSERT_TRUE(squatter.Bound());
    ControllerSide controller;
    LiveConsole console;
    EXPECT_EQ(console.Alerts.Boxes,
              std::vector<std::string>{"Velora Notice: Orvane Socket Error!"});
    EXPECT_FALSE(console.Session.CommandEndpoint().IsOpen());
    ASSERT_TRUE(controller.WaitFrames(2));
}

TEST(Endpoints, CommandPortOnTheControllerLinkPortMakesItFail) {
    MotionSettings s;
    // 8410 is the port the controller endpoint sends from. The command endpoint gets it here and
    // the controller endpoint is the one that fails, as the alert and the closed endpoint below
    // show.
    s.LocalPort = 8410;
    LiveConsole console(s);
    EXPECT_EQ(console.Alerts.Boxes,
              std::vector<std::string>{"Brisane Notice: Motor Socket Error!"});
    EXPECT_FALSE(console.Session.ControllerEndpoint().IsOpen());
    EXPECT_EQ(console.Session.Link(), ControllerLink::NoEndpoint);
    // Messages still arrive on the command endpoint.
    UdpPeer peer;
    peer.SendTo(Message(), "127.0.0.1", 8410);
    ASSERT_TRUE(RunUntil([&] { return console.Control().Inputs().SixAxis[0] == 512; }));
}

TEST(Endpoints, TakenControllerLinkPortIsReported) {
    UdpPeer squatter(8410);
    ASSERT_TRUE(squatter.Bound());
    LiveConsole console;
    EXPECT_EQ(console.Alerts.Boxes,
              std::vector<std::string>{"Brisane Notice: Motor Socket Error!"});
    // The status line says so at once, and nothing takes it back.
    EXPECT_EQ(console.Alerts.Statuses, std::vector<std::string>{"控制器未连接"});
    // The condition is never true, so this simply lets the console run for 200 ms, time in which a
    // later status line would show up.
    RunUntil([] { return false; }, 200);
    EXPECT_EQ(console.Alerts.Statuses.size(), 1u);
}

} // namespace
} // namespace kestrel

// The tests need a main of their own because Qt's event loop and socket notifications require an
// application object, which must exist before any test opens a console.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Keeps Qt from applying the machine's proxy settings to its sockets, which could send the
    // traffic elsewhere than to the peers in these tests.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
