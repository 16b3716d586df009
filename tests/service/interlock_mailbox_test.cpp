// The interlock readings' hand-over: a reading is taken once, the newest
// wins, the sequence never lands on "nothing taken" when it wraps, and a
// taker on another thread never sees a reading torn from its sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "service/interlock_mailbox.h"

namespace kestrel {
namespace {

TEST(InterlockMailbox, EachReadingIsTakenOnceAndTheNewestWins) {
    InterlockMailbox box;
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    EXPECT_FALSE(box.Take(taken));
    EXPECT_FALSE(box.Latest());

    box.Post({true, AllInterlocksClosed});
    EXPECT_EQ(box.Take(taken), (InterlockReading{true, AllInterlocksClosed}));
    EXPECT_FALSE(box.Take(taken));
    // The same reading again is news: the module is alive.
    box.Post({true, AllInterlocksClosed});
    EXPECT_TRUE(box.Take(taken));

    box.Post({true, 0x07});
    box.Post({false, 0x00});
    EXPECT_EQ(box.Take(taken), (InterlockReading{false, 0x00}));
    EXPECT_FALSE(box.Take(taken));
    EXPECT_EQ(box.Latest(), (InterlockReading{false, 0x00}));

    // Stray high bits of ClosedBits do not leak into the sequence.
    box.Post({true, 0xFF});
    EXPECT_EQ(box.Take(taken), (InterlockReading{true, AllInterlocksClosed}));
}

TEST(InterlockMailbox, TwoTakersEachSeeTheNewReading) {
    InterlockMailbox box;
    InterlockMailbox::Sequence session = InterlockMailbox::NothingTaken;
    InterlockMailbox::Sequence diagnostics = InterlockMailbox::NothingTaken;
    box.Post({true, 0x0B});
    EXPECT_TRUE(box.Take(session));
    EXPECT_TRUE(box.Take(diagnostics));
}

TEST(InterlockMailbox, TheSequenceWrapsPastNothingTaken) {
    InterlockMailbox box;
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    for (int i = 0; i < 65535; ++i)
        box.Post({true, AllInterlocksClosed});
    ASSERT_TRUE(box.Take(taken));
    EXPECT_EQ(taken, 65535);
    box.Post({true, 0x01});
    EXPECT_EQ(box.Take(taken), (InterlockReading{true, 0x01}));
    EXPECT_EQ(taken, 1);
    // A taker that had taken 65535 sees the wrapped post, and one that
    // never took anything sees it too.
    InterlockMailbox::Sequence fresh = InterlockMailbox::NothingTaken;
    EXPECT_TRUE(box.Take(fresh));
}

// Each reading is a function of the sequence it went out with, so a torn or
// reordered word shows; the sequences a taker sees only ever move forwards
// (one turn of the sequence, so no wrap to unpick).
TEST(InterlockMailbox, ATakerOnAnotherThreadSeesWholeReadingsInOrder) {
    constexpr std::uint32_t Posts = 65'000;
    const auto readingFor = [](std::uint32_t sequence) {
        return InterlockReading{(sequence & 0x10U) != 0U,
                                static_cast<std::uint8_t>(sequence & 0x0FU)};
    };
    InterlockMailbox box;
    std::atomic<bool> done{false};
    std::thread poster([&] {
        for (std::uint32_t n = 1; n <= Posts; ++n)
            box.Post(readingFor(n));
        done.store(true, std::memory_order_release);
    });
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    InterlockMailbox::Sequence previous = InterlockMailbox::NothingTaken;
    std::uint32_t seen = 0;
    std::uint32_t torn = 0;
    std::uint32_t backwards = 0;
    for (bool finished = false; !finished;) {
        finished = done.load(std::memory_order_acquire);
        if (const auto r = box.Take(taken)) {
            ++seen;
            if (*r != readingFor(taken)) ++torn;
            if (taken <= previous) ++backwards;
            previous = taken;
        }
    }
    poster.join();
    EXPECT_EQ(torn, 0U);
    EXPECT_EQ(backwards, 0U);
    EXPECT_GT(seen, 0U);
    // The last Take after the poster finished saw its last reading.
    EXPECT_EQ(taken, Posts);
}

} // namespace
} // namespace kestrel
