// The interlock module's readings on their way into the session, in virtual
// time: taken on the wake and with every output tick, a module that stops
// posting counted as lost, and what the operator, the log's reader and the
// metrics are shown.
#include <QByteArray>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/controller_frames.h"
#include "service/metrics_text.h"
#include "service/seat_feed.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

MotionSettings Interlocked() {
    MotionSettings s;
    s.Interlocks.Enabled = true;
    s.Interlocks.ModbusHost = "192.168.15.20";
    s.Interlocks.Address = {4, 5, std::nullopt, 7}; // no occupancy sensor
    return s;
}

class InterlockSession : public ::testing::Test {
  public:
    test::VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    std::vector<std::vector<std::uint8_t>> Sent;
    std::vector<std::int64_t> SentAtMs;
    std::vector<OperatorStatus> Statuses;

    void Start(const MotionSettings& s) {
        auto t = std::make_unique<test::VirtualSessionTimers>();
        Timers = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.Settings = s;
        Session = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        QObject::connect(Session.get(), &ConsoleSession::frameSent,
                         [this](const QByteArray& f, int) {
                             Sent.emplace_back(f.begin(), f.end());
                             SentAtMs.push_back(Timers->Timers.NowMs);
                         });
        QObject::connect(Session.get(), &ConsoleSession::statusChanged,
                         [this](OperatorStatus st) { Statuses.push_back(st); });
        Session->Start();
    }
    // The reader posting every 20 ms; `wake`: it rings the session's wake
    // after each post, else the session finds the reading with its tick.
    void Module(std::uint8_t closed, std::int64_t ms, bool wake = true) {
        for (std::int64_t t = 0; t < ms; t += 20) {
            Session->InterlockReadings().Post({true, closed});
            if (wake) Session->TakeInterlockReading();
            Timers->Advance(20);
        }
    }
    std::size_t EStops() const {
        std::size_t n = 0;
        for (const auto& f : Sent)
            n += std::equal(f.begin(), f.end(), EStopFrame.begin(), EStopFrame.end()) ? 1 : 0;
        return n;
    }
};

// On the wake the reading counts at once, off the tick: the local stop's
// emergency-stop frame leaves in the same millisecond; found only with the
// tick, it waits for it.
TEST_F(InterlockSession, TheWakeHandsTheReadingOverAtOnce) {
    for (const bool wake : {true, false}) {
        SCOPED_TRACE(wake ? "woken" : "with the tick");
        Sent.clear();
        SentAtMs.clear();
        Start(Interlocked());
        Module(0x0F, 100);
        Timers->Advance(7); // between two ticks
        const std::int64_t pressed = Timers->Timers.NowMs;
        Session->InterlockReadings().Post({true, 0x07});
        if (wake) Session->TakeInterlockReading();
        Timers->Advance(60);
        ASSERT_GE(EStops(), 1u);
        std::size_t first = 0;
        while (Sent[first].size() != EStopFrame.size())
            ++first;
        if (wake)
            EXPECT_EQ(SentAtMs[first], pressed);
        else
            EXPECT_EQ(SentAtMs[first] % 50, 0) << "with the output tick";
        EXPECT_EQ(Session->Seat().Activity, SeatActivity::EmergencyStop);
        EXPECT_EQ(Statuses.back(), OperatorStatus::InterlockLocalStop);
        Session.reset();
    }
}

// No new reading for 100 ms: the module counts as lost, the raised seat
// lowers; readings again bring it back, and nothing moves by itself.
TEST_F(InterlockSession, AModuleThatFallsSilentCountsAsLost) {
    Start(Interlocked());
    Module(0x0F, 100);
    Session->Rise();
    Module(0x0F, 1000);
    ASSERT_EQ(Session->Control().State().Ramp, RampKind::Rise);
    Timers->Advance(60);
    EXPECT_EQ(Session->Control().State().Ramp, RampKind::Rise) << "60 ms of silence is no loss";
    Timers->Advance(100);
    EXPECT_TRUE(Session->Control().Interlocks().ModuleLost);
    EXPECT_EQ(Session->Control().State().Ramp, RampKind::Fall);
    EXPECT_EQ(Session->Seat().InterlockHold, InterlockCause::ModuleLost);
    EXPECT_FALSE(Session->Seat().InterlockModuleUp);

    Module(0x0F, 6000, false);
    EXPECT_FALSE(Session->Control().Interlocks().ModuleLost);
    EXPECT_EQ(Session->Seat().InterlockHold, std::nullopt);
    EXPECT_EQ(Session->Control().SentPulses()[0], 0) << "lowered, and back: it stays down";
}

// A refused command names its cause in the seat's state and the status
// line until the hold clears; the metrics carry each watched input and the
// module's link, and an opening during a ride.
TEST_F(InterlockSession, RefusalsAndMetricsNameTheInput) {
    Start(Interlocked());
    Module(0x0F, 100);
    Session->Prepare();
    Module(0x0F, 600);
    Module(0x0E, 100); // the restraint, while the seat rises to the middle
    Session->Rise();
    EXPECT_EQ(Session->Seat().InterlockRefused, InterlockCause::Restraint);
    EXPECT_EQ(Session->Seat().InterlockHold, InterlockCause::Restraint);
    EXPECT_EQ(Statuses.back(), OperatorStatus::InterlockRestraint);

    const std::optional<SeatCounters> c = Session->Feed().Read();
    ASSERT_TRUE(c);
    const std::string text = FormatMetricsText(SeatMetricsFrom(*c, {}, "seat", "1.0", true, 1'000));
    for (const char* line :
         {"kestrel_interlock_closed{seat=\"seat\",input=\"restraint\"} 0\n",
          "kestrel_interlock_closed{seat=\"seat\",input=\"gate\"} 1\n",
          "kestrel_interlock_closed{seat=\"seat\",input=\"local_stop\"} 1\n",
          "kestrel_interlock_module_up{seat=\"seat\"} 1\n",
          "kestrel_interlock_ride_openings_total{seat=\"seat\",input=\"restraint\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("input=\"occupancy\""), std::string::npos) << "not watched";

    // A game sending while held out: told once, not once a message.
    int seatReports = 0;
    QObject::connect(Session.get(), &ConsoleSession::seatStateChanged,
                     [&seatReports](const SeatState&) { ++seatReports; });
    const std::string_view game = "a1024b1024c1024d1024e1024f1024";
    for (int i = 0; i < 50; ++i)
        Session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(game.data()), game.size()}, {0x7F000001, 5000});
    EXPECT_LE(seatReports, 1);
    EXPECT_TRUE(Session->Seat().InterlockHoldsMotion);

    Module(0x0F, 100);
    EXPECT_EQ(Session->Seat().InterlockHold, std::nullopt);
    EXPECT_EQ(Session->Seat().InterlockRefused, std::nullopt) << "shown while the hold lasts";
}

// Without the section the session neither takes readings nor shows or
// counts interlocks.
TEST_F(InterlockSession, WithoutTheSectionNothingIsTaken) {
    Start(MotionSettings{});
    Module(0x00, 200);
    Session->Prepare();
    Timers->Advance(100);
    EXPECT_EQ(Session->Control().State().Ramp, RampKind::Prepare);
    EXPECT_FALSE(Session->Seat().InterlocksWatched);
    const std::optional<SeatCounters> c = Session->Feed().Read();
    ASSERT_TRUE(c);
    EXPECT_EQ(FormatMetricsText(SeatMetricsFrom(*c, {}, "seat", "1.0", true, 1'000))
                  .find("kestrel_interlock"),
              std::string::npos);
}

} // namespace
} // namespace kestrel
