/*
 * Holds the explanation of a datagram to the parser that acts on it, so that the two cannot drift
 * apart unnoticed. One checker runs both on the same bytes, compares verdict and kind, then puts
 * the documented byte where the explanation points and explains the result again. Three tests feed
 * it: every byte value at each position of the examples, the examples at lengths from 0 to 300
 * with random changes, and random datagrams from a fixed seed. A last test pins the reason and the
 * full wording for named cases, which the comparison with the parser cannot check.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "net/drop_reason.h"
#include "net/motion_message.h"

namespace kestrel {
namespace {

// The span only points into the string, so the string must outlive its use; here it lasts for the
// whole call. Going by data and size keeps embedded NUL bytes.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

DatagramExplanation Explain(const std::string& s) {
    return ExplainDatagram(Bytes(s));
}

MotionMessage Parse(const std::string& s) {
    // The endpoint hands the parser at most 256 bytes and drops longer ones.
    return s.size() > MaxMessageSize ? MotionMessage{} : ParseMotionMessage(Bytes(s));
}

// The byte the documented form has where an explanation points.
char Documented(const DatagramExplanation& e) {
    // A '0' suits both kinds of digit place, the leading one that takes 0 or 1 and the others that
    // take 0 to 9. The checker has already returned when Expected is Nothing.
    switch (e.Expected) {
    case Expected::Tag:
        return e.Tag;
    case Expected::Sign:
        return '+';
    default:
        return '0';
    }
}

// The explanation against the parser: dropped exactly when the parser drops,
// the same kind when it acts. The byte it names is the first one: mended,
// the datagram passes that byte (it is acted on, or breaks further on), and
// for an undocumented one the parser reads the same values from the mended
// bytes.
void ExpectAgrees(const std::string& d) {
    // The ASSERT macros only leave this function, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop at the first bad datagram.
    const DatagramExplanation e = Explain(d);
    const MotionMessage m = Parse(d);
    ASSERT_EQ(e.Verdict == Verdict::Dropped, m.Kind == MessageKind::Dropped)
        << testing::PrintToString(d);
    ASSERT_EQ(e.Length, d.size());
    // For a drop the parser's kind is just Dropped, while the explanation can still name the kind
    // the datagram was judged as, so the kinds are comparable only when it acts.
    if (e.Verdict != Verdict::Dropped) {
        ASSERT_EQ(e.Kind, m.Kind) << testing::PrintToString(d);
    }
    // No single byte is to blame: the datagram was accepted as documented, or dropped as a whole,
    // as for its length.
    if (e.Expected == Expected::Nothing) {
        ASSERT_TRUE(e.Reason == DatagramReason::None || e.Verdict == Verdict::Dropped);
        return;
    }
    ASSERT_LT(e.Offset, d.size());
    ASSERT_EQ(e.Value, static_cast<std::uint8_t>(d[e.Offset]));
    std::string mended = d;
    mended[e.Offset] = Documented(e);
    const DatagramExplanation after = Explain(mended);
    // With the verdict unchanged, a later byte must now be the one named. The same or an earlier
    // offset would mean that the byte named first was not the first one out of form.
    if (after.Verdict == e.Verdict) {
        ASSERT_GT(after.Offset, e.Offset) << testing::PrintToString(d);
    }
    // In "z 0500u-0200v+0100" the blank at byte 1 is read as '+', so writing '+' there must leave
    // kind and values alone.
    if (e.Verdict == Verdict::Undocumented) {
        const MotionMessage fixed = Parse(mended);
        ASSERT_EQ(fixed.Kind, m.Kind) << testing::PrintToString(d);
        ASSERT_EQ(fixed.Values, m.Values) << testing::PrintToString(d);
    }
}

// Two of these have 36 bytes, a length shared by the six-axis pose and by a six-axis raw message
// with trailing bytes, so both readings of it get tested.
const std::string Examples[] = {
    "u0512d0300l1024r0000",
    "a0100b0200c0300d0400e0500f0600",
    "a0100b0200c0300d0400e0500f0600\r\n",
    "a0100b0200c0300d0400e0500f0600x+0010",
    "a1000b0500c0000",
    "z+0500u-0200v+0100",
    "x+0010y-0020z+0500u-0200v+0100w-0030",
    "run",
    "stop",
};

TEST(ExplainDatagram, AgreesWithTheParserAtEveryByteOfEveryKind) {
    for (const auto& example : Examples)
        for (std::size_t at = 0; at < example.size(); ++at)
            for (int b = 0; b < 256; ++b) {
                // The 194 positions in the examples times 256 byte values make 49,664 datagrams,
                // each one byte away from its example or equal to it.
                std::string d = example;
                d[at] = static_cast<char>(b);
                ASSERT_NO_FATAL_FAILURE(ExpectAgrees(d));
            }
}

TEST(ExplainDatagram, AgreesWithTheParserAtEveryLength) {
    // Each example cut or repeated to every length up to 300, as it is and
    // with a few bytes changed.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string near = "abcdefuvwxyzrstopn01239+- \r\n\x7f\x80\xff";
    std::uniform_int_distribution<std::size_t> nearPick(0, near.size() - 1);
    for (std::size_t n = 0; n <= 300; ++n)
        for (const auto& example : Examples) {
            std::string d(n, ' ');
            for (std::size_t i = 0; i < n; ++i)
                d[i] = example[i % example.size()];
            ASSERT_NO_FATAL_FAILURE(ExpectAgrees(d));
            // Variants change up to one, two or three bytes in turn, odd k drawing from the near
            // set and even k from all 256 values. The test on n keeps n - 1 from wrapping at zero.
            for (int k = 0; k < 16 && n > 0; ++k) {
                std::string m = d;
                std::uniform_int_distribution<std::size_t> at(0, n - 1);
                for (int j = 0; j <= k % 3; ++j)
                    m[at(rng)] = k % 2 ? near[nearPick(rng)] : static_cast<char>(byte(rng));
                ASSERT_NO_FATAL_FAILURE(ExpectAgrees(m));
            }
        }
}

TEST(ExplainDatagram, AgreesWithTheParserOnRandomDatagrams) {
    std::mt19937 rng(1215);
    std::uniform_int_distribution<int> byte(0, 255), coin(0, 1);
    std::uniform_int_distribution<std::size_t> anyLength(0, 300);
    // These are the lengths of the fixed kinds, plus 30 to 32, 37 and 38, which count as six-axis
    // raw. A length drawn from 0 to 300 would seldom hit the fixed ones.
    const std::size_t likely[] = {3, 4, 15, 18, 20, 30, 31, 32, 36, 37, 38};
    std::uniform_int_distribution<std::size_t> likelyPick(0, std::size(likely) - 1);
    const std::string near = "abcdefuvwxyzrstopn0123456789+-";
    std::uniform_int_distribution<std::size_t> nearPick(0, near.size() - 1);
    for (int i = 0; i < 200'000; ++i) {
        const bool plausible = coin(rng);
        std::string d(plausible ? likely[likelyPick(rng)] : anyLength(rng), ' ');
        for (auto& c : d)
            c = plausible ? near[nearPick(rng)] : static_cast<char>(byte(rng));
        ASSERT_NO_FATAL_FAILURE(ExpectAgrees(d));
    }
}

TEST(ExplainDatagram, NamedExamples) {
    const std::string six = "a0100b0200c0300d0400e0500f0600";
    // At 36 bytes both six-axis forms are possible. A message that fits raw is accepted as raw; if
    // neither fits, the one that got further is named, and a tie goes to the pose.
    const std::string pose = "x+0010y-0020z+0500u-0200v+0100w-0030";
    // The length picks the kind that the bytes are judged by. Two line-end bytes after the 18-byte
    // pose make 20, so it is judged as a handle and fails at byte 1, where a handle has a digit
    // and the pose its sign.
    const struct {
        const char* Name;
        std::string Datagram;
        const char* Reason;
        const char* Text;
    } cases[] = {
        {"handle", "u0512d0300l1024r0000", "accepted", "accepted: handle"},
        {"six-axis raw", six, "accepted", "accepted: six-axis raw"},
        {"raw with CR LF", six + "\r\n", "accepted", "accepted: six-axis raw"},
        {"36 bytes, raw first", six + "x+0010", "accepted", "accepted: six-axis raw"},
        {"three-axis raw", "a1000b0500c0000", "accepted", "accepted: three-axis raw"},
        {"three-axis pose", "z+0500u-0200v+0100", "accepted", "accepted: three-axis pose"},
        {"six-axis pose", pose, "accepted", "accepted: six-axis pose"},
        {"run", "run", "accepted", "accepted: run"},
        {"stop", "stop", "accepted", "accepted: stop"},
        {"tags above their letters", "v0512e0300m1024s0000", "tag",
         "accepted as handle, but not in the documented form: byte 0 is 'v' (0x76) where the "
         "documented form has tag 'u'"},
        {"tildes as tags", "~+0000~+0000~+1024~+0000~+0000~+0000", "tag",
         "accepted as six-axis pose, but not in the documented form: byte 0 is '~' (0x7E) where "
         "the documented form has tag 'x'"},
        {"xyz runs", "xyz", "tag",
         "accepted as run, but not in the documented form: byte 0 is 'x' (0x78) where the "
         "documented form has tag 'r'"},
        {"blank sign", "z 0500u-0200v+0100", "sign",
         "accepted as three-axis pose, but not in the documented form: byte 1 is a blank (0x20) "
         "where the documented form has '+' or '-' (read as '+')"},
        {"missing sign, five digits", "z00500u-0200v+0100", "sign",
         "accepted as three-axis pose, but not in the documented form: byte 1 is '0' (0x30) "
         "where the documented form has '+' or '-' (read as '+')"},
        {"upper-case tag", "U0512d0300l1024r0000", "tag",
         "dropped as handle (20 bytes): byte 0 is 'U' (0x55), expected tag 'u' or a byte above "
         "it"},
        {"the letter below", "u0512d0300l1024q0000", "tag",
         "dropped as handle (20 bytes): byte 15 is 'q' (0x71), expected tag 'r' or a byte above "
         "it"},
        {"upper-case stop", "STOP", "tag",
         "dropped as stop (4 bytes): byte 0 is 'S' (0x53), expected tag 's' or a byte above it"},
        {"value from 2000", "u2512d0300l1024r0000", "digit",
         "dropped as handle (20 bytes): byte 1 is '2' (0x32), expected 0 or 1 (values run to "
         "1999)"},
        {"three digits and a letter", "z+050Xu-0200v+0100", "digit",
         "dropped as three-axis pose (18 bytes): byte 5 is 'X' (0x58), expected a digit 0 to 9"},
        {"three digits", "z+050u-0200v+0100", "length",
         "dropped: no kind is 17 bytes long (run 3, stop 4, three-axis raw 15, three-axis pose "
         "18, handle 20, six-axis pose 36, six-axis raw 30 to 256)"},
        {"raw value from 2000", "a0100b0200c0300d0400e0500f2600", "digit",
         "dropped as six-axis raw (30 bytes): byte 26 is '2' (0x32), expected 0 or 1 (values run "
         "to 1999)"},
        {"pose with CR LF", pose + "\r\n", "digit",
         "dropped as six-axis raw (38 bytes): byte 1 is '+' (0x2B), expected 0 or 1 (values run "
         "to 1999); its first 36 bytes are a six-axis pose message and the rest is line "
         "end, blank or NUL: send the message alone"},
        {"pose with NUL", pose + std::string(1, '\0'), "digit",
         "dropped as six-axis raw (37 bytes): byte 1 is '+' (0x2B), expected 0 or 1 (values run "
         "to 1999); its first 36 bytes are a six-axis pose message and the rest is line "
         "end, blank or NUL: send the message alone"},
        {"three-axis pose with CR LF", "z+0500u-0200v+0100\r\n", "digit",
         "dropped as handle (20 bytes): byte 1 is '+' (0x2B), expected 0 or 1 (values run to "
         "1999); its first 18 bytes are a three-axis pose message and the rest is line "
         "end, blank or NUL: send the message alone"},
        {"run with LF", "run\n", "tag",
         "dropped as stop (4 bytes): byte 0 is 'r' (0x72), expected tag 's' or a byte above it; "
         "its first 3 bytes are a run message and the rest is line end, blank or NUL: send the "
         "message alone"},
        {"36 bytes, neither: the pose got further", "x+0010y-0020z+0500u-0200v+0100w-003\x80",
         "digit", "dropped as six-axis pose (36 bytes): byte 35 is 0x80, expected a digit 0 to 9"},
        {"36 bytes, neither: the raw got further", "a0100b0200c0300d0400e0500f060Xx+0010", "digit",
         "dropped as six-axis raw (36 bytes): byte 29 is 'X' (0x58), expected a digit 0 to 9"},
        {"36 bytes, neither at its first byte: the pose is named",
         "X+0010y-0020z+0500u-0200v+0100w-0030", "tag",
         "dropped as six-axis pose (36 bytes): byte 0 is 'X' (0x58), expected tag 'x' or a byte "
         "above it"},
        {"empty", "", "empty", "dropped: empty datagram"},
        {"257 bytes", std::string(257, 'a'), "too long",
         "dropped: 257 bytes, longer than the 256 the console reads"},
    };
    // Comparing the whole text means that any change of wording in the explanation must be made
    // here too.
    for (const auto& c : cases) {
        const DatagramExplanation e = Explain(c.Datagram);
        EXPECT_EQ(ReasonName(e.Reason), c.Reason) << c.Name;
        EXPECT_EQ(DescribeDatagram(e), c.Text) << c.Name;
    }
}

} // namespace
} // namespace kestrel
