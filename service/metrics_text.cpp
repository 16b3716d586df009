/*
 * Turns one SeatMetrics into the complete Prometheus text for a seat, held in a single string.
 * FormatMetricsText goes through the families in a fixed order and drives a Writer, which appends
 * to that string. Writer keeps the name of the current family, so Family has to be called before
 * the series that belong to it. Label values go through AppendLabelValue and numbers through the
 * integer helpers, so neither a locale nor floating point affects the output. The label tables are
 * matched to the metric arrays by position alone.
 */
#include "service/metrics_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

// The label values, in the order of the enumerators.
constexpr std::array<std::string_view, SeatRampCount> RampLabels{"prepare", "rise", "fall", "park",
                                                                 "none"};
constexpr std::array<std::string_view, SeatMessageKindCount> MessageKindLabels{
    "handle", "six_axis", "three_axis", "three_pose", "six_pose", "run", "stop"};
constexpr std::array<std::string_view, SeatDropReasonCount> DropReasonLabels{
    "empty", "too_long", "length", "tag", "digit", "sender_refused"};
constexpr std::array<std::string_view, SeatSafetyEventCount> SafetyEventLabels{
    "takeover", "park", "restore", "speed_limit_hold"};
// The position is also the bit number in InterlocksWatched and InterlocksClosed, so reordering
// these strings would relabel the inputs.
constexpr std::array<std::string_view, SeatInterlockCount> InterlockLabels{
    "restraint", "gate", "occupancy", "local_stop"};
// No enumerator stands behind these: the order has to match IntervalDeviationUs, the median first.
constexpr std::array<std::string_view, SeatDeviationQuantileCount> QuantileLabels{"0.5", "0.99"};
constexpr std::array<std::string_view, SeatLossCauseCount> LossCauseLabels{"ring_full",
                                                                           "write_failed"};
// These tie each count to its last enumerator, so one inserted before the last stops the build
// until the count follows. They do not see one appended after the last, nor the order or number of
// the strings: a table short of strings still compiles, with empty values at its end. Change
// enumerator, count, string and assert together.
static_assert(static_cast<std::size_t>(SeatLossCause::WriteFailed) + 1 == SeatLossCauseCount);
static_assert(static_cast<std::size_t>(SeatRamp::None) + 1 == SeatRampCount);
static_assert(static_cast<std::size_t>(SeatMessageKind::Stop) + 1 == SeatMessageKindCount);
static_assert(static_cast<std::size_t>(SeatDropReason::SenderRefused) + 1 == SeatDropReasonCount);
static_assert(static_cast<std::size_t>(SeatSafetyEvent::SpeedLimitHold) + 1 ==
              SeatSafetyEventCount);

// The length of the valid UTF-8 sequence at the start of s, or 0 when it is
// not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8Length(std::string_view s) noexcept {
    // Plain char may be signed, and a byte such as 0xC3 would then compare as negative. b does not
    // check the index; cont does, so a sequence cut off by the end of s gives 0 instead of a read
    // past it.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Needs a non-empty s, which the loop in AppendLabelValue guarantees.
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to the final 0,
    // as a stray continuation byte does.
    if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // U+0800, the first character that needs three bytes, is E0 A0 80; a smaller second byte
        // encodes something that fits in two.
        if (lead == 0xE0 && b(1) < 0xA0) return 0; // overlong
        // ED A0 80 would be U+D800, the first surrogate.
        if (lead == 0xED && b(1) > 0x9F) return 0; // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 90 80 80 is U+10000, the first character that needs four bytes.
        if (lead == 0xF0 && b(1) < 0x90) return 0; // overlong
        // F4 8F BF BF is U+10FFFF, the last code point.
        if (lead == 0xF4 && b(1) > 0x8F) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// A label value as the file carries it: valid UTF-8 however the name was
// typed or read (a settings file may be in any encoding), no control
// character that would garble an alert's text, escaped as the text format
// requires, and at most SeatLabelMaxBytes as written, cut between characters.
void AppendLabelValue(std::string& out, std::string_view raw) {
    // Counts this value's bytes only, since out already holds the text before it.
    std::size_t written = 0;
    while (!raw.empty()) {
        const std::size_t n = Utf8Length(raw);
        // An invalid sequence gives up one byte at a time, so the loop always advances and a good
        // character behind it survives: 41 FF 42 becomes A, U+FFFD, B.
        std::string_view ch = raw.substr(0, n == 0 ? 1 : n);
        // Has to come before ch is pointed at its replacement, whose length differs from what was
        // read.
        raw.remove_prefix(ch.size());
        const unsigned char first = static_cast<unsigned char>(ch[0]);
        // The line feed is exempt because it has an escape of its own below.
        if (n == 0 || (n == 1 && ((first < 0x20 && first != '\n') || first == 0x7F)))
            ch = Replacement;
        else if (ch == "\\")
            ch = "\\\\";
        else if (ch == "\"")
            ch = "\\\"";
        else if (ch == "\n")
            ch = "\\n";
        // Tests the whole piece, so neither an escape nor a multi-byte character is split: with 95
        // bytes written, a backslash would need two more, and the value ends at 95.
        if (written + ch.size() > SeatLabelMaxBytes) break;
        written += ch.size();
        out += ch;
    }
}

void AppendUnsigned(std::string& out, std::uint64_t v) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    std::size_t n = 0;
    // Runs at least once, so that 0 gives one digit. The digits come out lowest first and are
    // appended in reverse.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n != 0)
        out += digits[--n];
}

// value / 10^decimals in plain decimals: exact, unlike a double's printout,
// and never in exponent form.
void AppendFixed(std::string& out, std::int64_t value, unsigned decimals) {
    // Negated as unsigned, because the lowest int64 has no positive counterpart and negating it as
    // signed would overflow.
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        out += '-';
        magnitude = 0 - magnitude;
    }
    // Must fit in 64 bits, which limits decimals to 19.
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < decimals; ++i)
        scale *= 10;
    AppendUnsigned(out, magnitude / scale);
    if (decimals == 0) return;
    out += '.';
    std::uint64_t fraction = magnitude % scale;
    // Digit by digit from the highest place, which keeps leading zeros: 1234 with 6 decimals gives
    // 0, 0, 1, 2, 3, 4, so 0.001234.
    for (std::uint64_t place = scale / 10; place != 0; place /= 10) {
        out += static_cast<char>('0' + fraction / place);
        fraction %= place;
    }
}

// Holds references and a view, no copies: the string, the metrics and the current family's name
// must outlive their use here.
class Writer {
  public:
    Writer(std::string& out, const SeatMetrics& m) : out_(out), m_(m) {}

    void Family(std::string_view name, std::string_view type, std::string_view help) {
        name_ = name;
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        // Written unescaped, so a help text must contain no line feed or backslash.
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }

    // A series of the current family: the seat label, then one more when
    // label is not empty.
    void Series(std::string_view label = {}, std::string_view value = {}) {
        out_ += name_;
        out_ += "{seat=\"";
        AppendLabelValue(out_, m_.Seat);
        out_ += '"';
        if (!label.empty()) {
            out_ += ',';
            out_ += label;
            out_ += "=\"";
            AppendLabelValue(out_, value);
            out_ += '"';
        }
        // Leaves the line open: the caller must append the value and a line feed.
        out_ += "} ";
    }

    void Count(std::uint64_t v, std::string_view label = {}, std::string_view value = {}) {
        Series(label, value);
        AppendUnsigned(out_, v);
        out_ += '\n';
    }
    void Flag(bool on, std::string_view label = {}, std::string_view value = {}) {
        Count(on ? 1 : 0, label, value);
    }

    // A family of one series: a gauge that is 0 or 1, or a counter.
    void Gauge(std::string_view name, std::string_view help, bool on) {
        Family(name, "gauge", help);
        Flag(on);
    }
    void Counter(std::string_view name, std::string_view help, std::uint64_t v) {
        Family(name, "counter", help);
        Count(v);
    }

    // N is deduced from both arrays, so a label table and a counter array of different lengths do
    // not compile.
    template <std::size_t N>
    void Counts(std::string_view label, const std::array<std::string_view, N>& values,
                const std::array<std::uint64_t, N>& counts) {
        for (std::size_t i = 0; i < N; ++i)
            Count(counts[i], label, values[i]);
    }

    // For values that Count cannot write, such as decimals after a bare Series.
    std::string& Out() { return out_; }

  private:
    std::string& out_;
    const SeatMetrics& m_;
    std::string_view name_;
};

} // namespace

std::string FormatMetricsText(const SeatMetrics& m) {
    std::string out;
    out.reserve(4096);
    // w appends to this same out, so direct appends below land in call order between the writer's
    // own.
    Writer w(out, m);

    w.Family("kestrel_info", "gauge", "Always 1; the console's version is in the label version.");
    w.Count(1, "version", m.Version);
    w.Gauge("kestrel_up", "1 while the console runs, 0 in the file written as it closes.", m.Up);
    w.Family("kestrel_last_write_timestamp_seconds", "gauge",
             "When the console took these values, in seconds since the Unix epoch.");
    w.Series();
    // Milliseconds with three decimals are seconds: 1500 is written as 1.500.
    AppendFixed(w.Out(), m.TimestampMs, 3);
    out += '\n';

    w.Gauge("kestrel_prepared", "1 when the platform is prepared: motion messages move it.",
            m.Prepared);
    w.Family("kestrel_ramp", "gauge",
             "1 for the ramp that runs (none: no ramp), 0 for the others.");
    // Every kind is written each time, so a ramp that ends drops to 0 instead of its series
    // vanishing.
    for (std::size_t i = 0; i < RampLabels.size(); ++i)
        w.Flag(static_cast<std::size_t>(m.Ramp) == i, "kind", RampLabels[i]);
    w.Gauge("kestrel_game_running",
            "1 while a game runs: one started from the list, or one whose motion messages keep "
            "coming.",
            m.GameRunning);
    w.Gauge("kestrel_game_profile",
            "1 while the running game's motion profile (GameInfo.ini) holds.", m.GameProfile);
    w.Family("kestrel_ride_intensity_percent", "gauge",
             "The ride intensity the operator chose, in percent of every game's motion.");
    // Without the clamp, -1 would turn into 18446744073709551615 in the cast.
    w.Count(static_cast<std::uint64_t>(std::max(m.RideIntensityPercent, 0)));
    w.Gauge("kestrel_state_writable",
            "1 when the state folder keeps the restart's memory (the last frame and the ride "
            "intensity), 0 when it cannot be written.",
            m.StateWritable);

    w.Counter("kestrel_frames_sent_total", "Position frames sent to the motion controller.",
              m.FramesSent);
    w.Family("kestrel_frame_interval_deviation_seconds", "summary",
             "How far the gaps between frames were from 50 ms, over the last minute.");
    for (std::size_t i = 0; i < QuantileLabels.size(); ++i) {
        w.Series("quantile", QuantileLabels[i]);
        // Microseconds with six decimals are seconds: 2500 gives 0.002500. With no interval
        // measured it is NaN, because 0 would read as perfect timing.
        if (m.IntervalDeviationUs[i])
            AppendFixed(out, *m.IntervalDeviationUs[i], 6);
        else
            out += "NaN";
        out += '\n';
    }
    w.Counter("kestrel_frames_late_total",
              "Position frames sent more than 75 ms after the previous one.", m.FramesLate);

    w.Family("kestrel_motion_messages_total", "counter",
             "Motion messages from games acted on, by kind.");
    w.Counts("kind", MessageKindLabels, m.Messages);
    w.Family("kestrel_datagrams_dropped_total", "counter",
             "Datagrams on the game port that moved nothing, by reason.");
    w.Counts("reason", DropReasonLabels, m.Dropped);

    w.Gauge("kestrel_controller_link_up",
            "1 while position frames leave for the motion controller.", m.ControllerLinkUp);
    w.Gauge("kestrel_controller_acknowledged", "1 once the motion controller has acknowledged.",
            m.ControllerAcknowledged);

    w.Family("kestrel_safety_events_total", "counter",
             "Safety supervisor events: ramp take-overs, link-loss parks, restores, "
             "frames held back by the speed limit.");
    w.Counts("event", SafetyEventLabels, m.Safety);

    // Left out while recording is off, so that off is not mistaken for a disk that fails. The loss
    // counter below is written either way.
    if (m.RecorderOn) {
        w.Gauge("kestrel_recorder_writing",
                "1 while the black box writes its recording to the disk, 0 while it cannot.",
                m.RecorderWriting);
    }
    w.Family("kestrel_recorder_records_lost_total", "counter",
             "Records the black box lost: to a disk that could not keep up (ring_full) or that "
             "refused them (write_failed).");
    w.Counts("cause", LossCauseLabels, m.RecordsLost);

    if (m.InterlocksOn) {
        w.Family("kestrel_interlock_closed", "gauge",
                 "1 while the seat's interlock input counts as closed (safe), 0 while open or "
                 "while the module is lost; the inputs the settings watch.");
        // An unwatched input gets no series, since 0 would read as open. With watched 0b0101 and
        // closed 0b0001, restraint is 1, occupancy is 0, and gate and local_stop are absent.
        for (std::size_t i = 0; i < SeatInterlockCount; ++i)
            if ((m.InterlocksWatched & (1U << i)) != 0)
                w.Flag((m.InterlocksClosed & (1U << i)) != 0, "input", InterlockLabels[i]);
        w.Gauge("kestrel_interlock_module_up", "1 while the interlock module answers.",
                m.InterlockModuleUp);
        w.Family("kestrel_interlock_ride_openings_total", "counter",
                 "Interlock inputs that opened while the seat was off the bottom, by input.");
        // The same mask as above, so both families list the same inputs.
        for (std::size_t i = 0; i < SeatInterlockCount; ++i)
            if ((m.InterlocksWatched & (1U << i)) != 0)
                w.Count(m.InterlockRideOpenings[i], "input", InterlockLabels[i]);
    }
    return out;
}

} // namespace kestrel
