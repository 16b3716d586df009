#pragma once
// WebSocket (RFC 6455) over bytes: the frames of an open connection and the
// HTTP upgrade that opens it. Text messages only, no extensions, no
// subprotocols. No I/O: the transport (net/websocket_endpoint.h) hands the
// bytes in and writes out what is built here.
//
// A peer's message is bounded before its payload is kept: a frame whose
// declared length would take the message past the limit fails as soon as its
// header is read, so a peer announcing a megabyte costs nothing but the 14
// header bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::websocket {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// Close codes this side sends or reports.
constexpr std::uint16_t CloseNormal = 1000;
constexpr std::uint16_t CloseGoingAway = 1001;
constexpr std::uint16_t CloseProtocolError = 1002;
constexpr std::uint16_t CloseUnsupportedData = 1003;
// Never on the wire: a close frame without a code, and a connection that
// ended without any close frame.
constexpr std::uint16_t CloseNoStatus = 1005;
constexpr std::uint16_t CloseAbnormal = 1006;
constexpr std::uint16_t CloseInvalidText = 1007;
constexpr std::uint16_t ClosePolicy = 1008;
constexpr std::uint16_t CloseTooBig = 1009;
constexpr std::uint16_t CloseInternalError = 1011;

constexpr std::size_t MaxControlPayload = 125;
constexpr std::size_t MaxFrameHeader = 14;
// The longest request or response head (request line and headers) read.
constexpr std::size_t MaxHttpHead = 8192;

using MaskKey = std::array<std::uint8_t, 4>;

// One frame: its header, then the payload, masked with the key when one is
// given (every frame a client sends) and plain otherwise (a server's).
std::string EncodeFrame(Opcode opcode, std::string_view payload, const std::optional<MaskKey>& mask,
                        bool fin = true);
// A close frame's payload: the code in network order, then the reason, cut
// at a character boundary so that the whole fits a control frame. Code 0
// gives the empty payload (a close without a code).
std::string ClosePayload(std::uint16_t code, std::string_view reason);

bool IsValidUtf8(std::string_view text) noexcept;
// Whether a peer may send the code in a close frame.
bool IsValidCloseCode(std::uint16_t code) noexcept;

// Which side reads: a server reads a client's frames, which must be masked;
// a client reads a server's, which must not be.
enum class Side : std::uint8_t { Server, Client };

enum class Event : std::uint8_t {
    None, // more bytes are needed
    Text, // a whole text message, reassembled from its fragments, valid UTF-8
    Ping, // answer with a pong carrying the same payload
    Pong,
    Close,  // the peer's close; Code and Payload (the reason) are what it sent
    Failed, // the peer broke the protocol or the limit: close with Code
};

struct Received {
    websocket::Event Kind = websocket::Event::None;
    // The text, the ping's or pong's data, the close reason, or for Failed
    // what was wrong (a short English phrase).
    std::string Payload;
    // Close: the peer's code (CloseNoStatus when it gave none); Failed: the
    // code to close with.
    std::uint16_t Code = 0;
};

// Reads the frames of one connection as its bytes arrive, in pieces of any
// size. Holds at most one frame header and one message up to the limit.
class FrameReader {
  public:
    FrameReader(Side side, std::size_t messageLimit);

    // Consumes bytes up to the end of the next message or control frame, or
    // all of them; returns how many. out gets that message or frame (Event
    // None when the bytes ran out first). After a Close or a failure the
    // reader is stopped and consumes nothing more.
    std::size_t Read(std::string_view bytes, Received& out);
    bool Stopped() const { return stopped_; }
    std::size_t MessageLimit() const { return limit_; }

  private:
    bool StartFrame(Received& out);
    bool HeaderComplete(Received& out);
    bool FinishFrame(Received& out);
    bool Fail(Received& out, std::uint16_t code, const char* why);

    Side side_;
    std::size_t limit_;
    std::array<std::uint8_t, MaxFrameHeader> header_{};
    std::size_t headerHave_ = 0;
    bool inPayload_ = false;
    Opcode opcode_ = Opcode::Text; // of the frame being read
    bool fin_ = false;
    bool masked_ = false;
    MaskKey mask_{};
    std::uint64_t remaining_ = 0;
    std::size_t maskAt_ = 0;
    bool inMessage_ = false; // a fragmented text message has begun
    std::string message_;
    std::string control_;
    bool stopped_ = false;
};

// An HTTP/1.1 request or response head.
struct HttpHead {
    // A request's method, target and version ("HTTP/1.1"); a response's
    // version, status and reason.
    std::string Method;
    std::string Target;
    std::string Version;
    int Status = 0;
    std::string Reason;
    // In their order; names in lower case, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> Headers;

    // The first value of the header (name in lower case); empty when absent.
    std::string_view Header(std::string_view lowerName) const;
    bool HasHeader(std::string_view lowerName) const;
    // Whether the comma-separated values of every such header hold the
    // token, compared without regard to case.
    bool HasToken(std::string_view lowerName, std::string_view token) const;
};

// The length of the head at the start of the buffer, up to and including
// its blank line; 0 while it has not ended.
std::size_t HttpHeadLength(std::string_view buffer) noexcept;
// The head (its length from HttpHeadLength); nothing when it is malformed.
std::optional<HttpHead> ParseHttpRequest(std::string_view head);
std::optional<HttpHead> ParseHttpResponse(std::string_view head);

enum class UpgradeVerdict : std::uint8_t {
    Upgrade,      // a valid WebSocket opening request
    Plain,        // an HTTP request that does not ask to upgrade
    BadRequest,   // asks to upgrade but breaks the rules: answer 400
    WrongVersion, // a version other than 13: answer 426 naming 13
};
UpgradeVerdict CheckUpgradeRequest(const HttpHead& request);

// The Sec-WebSocket-Accept value for a key: base64 of the SHA-1 of the key
// and the protocol's GUID.
std::string AcceptFor(std::string_view key);
std::array<std::uint8_t, 20> Sha1(std::string_view bytes) noexcept;
std::string Base64(std::string_view bytes);
// A key is the base64 of 16 bytes.
std::string KeyFromBytes(const std::array<std::uint8_t, 16>& random);

// The opening request a client sends; host is "address:port" as the URL
// has it.
std::string BuildUpgradeRequest(std::string_view host, std::string_view target,
                                std::string_view key);
// The server's 101 answer to a request whose key is given.
std::string BuildUpgradeResponse(std::string_view key);
// A whole response with the body; the connection closes after it. Extra
// headers are whole lines without their CRLF.
std::string BuildHttpResponse(int status, std::string_view contentType, std::string_view body,
                              const std::vector<std::string>& extraHeaders = {});
// A status' standard reason phrase ("OK", "Service Unavailable", ...).
std::string_view StatusReason(int status) noexcept;

// Whether a server's answer to our key opens the connection; otherwise why
// not, in a short English phrase.
std::optional<std::string> CheckUpgradeResponse(const HttpHead& response, std::string_view key);

} // namespace kestrel::websocket
