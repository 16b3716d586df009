// Arbitrary bytes through the recording's reader and the replay check: no
// crash, no hang, nothing read outside the file. A damaged record stops the
// reading long before any layout sees it, so each input is also read with
// every record's checksum made good again: mutations of the seed
// recordings then reach every record kind's reader, the controller's
// memory taken over, and the replay of whatever commands and datagrams they
// make.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recording/command_record.h"
#include "recording/recording.h"
#include "recording/replay.h"

namespace {

using namespace kestrel;
using namespace kestrel::rec;

// Enough for every kept ride; more would only make a run slow.
constexpr std::size_t MaxRecordsChecked = 4096;

// The bytes with each record's checksum recomputed, as far as the lengths
// walk within the file.
std::vector<std::uint8_t> Resealed(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
    std::size_t at = Signature.size();
    while (out.size() >= at + 4) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i)
            length |= std::uint32_t{out[at + i]} << (8 * i);
        if (length < 1 || length > MaxRecordLength || out.size() - at < std::size_t{length} + 8)
            break;
        const std::uint32_t crc = Crc32(std::span(out).subspan(at, std::size_t{length} + 4));
        for (std::size_t i = 0; i < 4; ++i)
            out[at + 4 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += std::size_t{length} + 8;
    }
    return out;
}

// Every reader on every record, whatever its kind: each refuses what is
// not its own.
void ReadEach(const Record& r) {
    (void)ReadDatagram(r);
    (void)ReadNotKept(r);
    (void)ReadTick(r);
    (void)ReadFrame(r);
    (void)ReadControllerDatagram(r);
    (void)ReadEvent(r);
    (void)ReadEnd(r);
    (void)ReadRefusedSenders(r);
    (void)ReadRecordsLost(r);
    if (const auto d = ReadDatagramNotRead(r); d && d->FirstBytes.size() > NotReadBytesKept)
        __builtin_trap();
    if (const auto c = ReadCommand(r)) (void)ReadOperatorCommand(*c);
    // A memory read once writes what it reads back to the byte.
    if (const auto m = ReadResync(r)) {
        if (m->Window.Count > MotionWindow::Capacity) __builtin_trap();
        std::array<std::uint8_t, 2048> once{}, twice{};
        const std::size_t n = PutResync(once, r.T, *m);
        if (n == 0) __builtin_trap();
        Record again = r;
        again.Payload = std::span<const std::uint8_t>(once).subspan(5, n - 5);
        const auto m2 = ReadResync(again);
        if (!m2 || PutResync(twice, r.T, *m2) != n ||
            !std::equal(once.begin(), once.begin() + static_cast<std::ptrdiff_t>(n), twice.begin()))
            __builtin_trap();
    }
}

void ReadAndCheck(std::span<const std::uint8_t> bytes) {
    Recording r = ReadRecording(bytes);
    if (r.SoundBytes > bytes.size()) __builtin_trap();
    // Read a record at a time, the file comes to the same records.
    std::size_t at = 0;
    std::vector<std::uint8_t> held;
    const Recording streamed = ReadRecordingFrom(
        [&](std::span<std::uint8_t> into) {
            const std::size_t n = std::min(into.size(), bytes.size() - at);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
            at += n;
            return n;
        },
        bytes.size(), held);
    if (streamed.Trouble != r.Trouble || streamed.Records.size() != r.Records.size())
        __builtin_trap();
    if (r.Trouble != Recording::Problem::None && r.Trouble != Recording::Problem::Torn) return;
    if (r.Records.size() > MaxRecordsChecked) r.Records.resize(MaxRecordsChecked);
    for (const Record& record : r.Records)
        ReadEach(record);
    const CheckResult check = CheckRecording(r);
    if (check.Frames > r.Records.size()) __builtin_trap();
    if (check.First && check.First->Record >= r.Records.size()) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    ReadAndCheck(bytes);
    const std::vector<std::uint8_t> resealed = Resealed(bytes);
    if (resealed != std::vector<std::uint8_t>(bytes.begin(), bytes.end())) ReadAndCheck(resealed);
    return 0;
}
