// Any bytes a peer can send, through the frame reader of either side in
// pieces of any size, and through the upgrade's parsers: no crash, no
// message past the limit, no text that is not UTF-8, no control payload
// past 125 bytes, and the same events however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/websocket_frames.h"

namespace {

using kestrel::websocket::Event;
using kestrel::websocket::FrameReader;
using kestrel::websocket::Received;

constexpr std::size_t Limit = 4096;

std::vector<Received> ReadAll(kestrel::websocket::Side side, std::string_view bytes,
                              std::size_t piece) {
    FrameReader reader(side, Limit);
    std::vector<Received> events;
    while (!bytes.empty()) {
        std::string_view part = bytes.substr(0, piece);
        bytes.remove_prefix(part.size());
        while (!part.empty()) {
            Received out;
            const std::size_t used = reader.Read(part, out);
            if (used > part.size()) __builtin_trap();
            if (out.Kind != Event::None) events.push_back(out);
            if (used == 0) {
                if (!reader.Stopped()) __builtin_trap(); // no progress without a reason
                return events;
            }
            part.remove_prefix(used);
        }
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the side and the piece size.
    const auto side =
        (data[0] & 1U) != 0 ? kestrel::websocket::Side::Server : kestrel::websocket::Side::Client;
    const std::size_t piece = 1 + (data[0] >> 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto events = ReadAll(side, bytes, piece);
    const auto whole = ReadAll(side, bytes, bytes.size() + 1);
    if (events.size() != whole.size()) __builtin_trap();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Received& e = events[i];
        if (e.Kind != whole[i].Kind || e.Payload != whole[i].Payload || e.Code != whole[i].Code)
            __builtin_trap();
        if (e.Kind == Event::Text &&
            (e.Payload.size() > Limit || !kestrel::websocket::IsValidUtf8(e.Payload)))
            __builtin_trap();
        if ((e.Kind == Event::Ping || e.Kind == Event::Pong) && e.Payload.size() > 125)
            __builtin_trap();
        if (e.Kind == Event::Failed && e.Code < 1000) __builtin_trap();
        if ((e.Kind == Event::Close || e.Kind == Event::Failed) && i + 1 != events.size())
            __builtin_trap();
    }
    // The same bytes as an HTTP head, request or answer.
    const std::size_t head = kestrel::websocket::HttpHeadLength(bytes);
    if (head > bytes.size()) __builtin_trap();
    if (head != 0) {
        if (const auto request = kestrel::websocket::ParseHttpRequest(bytes.substr(0, head)))
            (void)kestrel::websocket::CheckUpgradeRequest(*request);
        if (const auto response = kestrel::websocket::ParseHttpResponse(bytes.substr(0, head)))
            (void)kestrel::websocket::CheckUpgradeResponse(*response, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    return 0;
}
