/*
 * Turns WebSocket frames and the HTTP/1.1 heads of the opening handshake into bytes and back,
 * working in memory only: callers bring in what arrived and send what is built. For the handshake,
 * HttpHeadLength finds a complete head, the parse functions turn it into an HttpHead, and the
 * check functions judge it. Afterwards FrameReader::Read takes the raw stream and drives
 * StartFrame, HeaderComplete and FinishFrame, which share the reader's header, message and control
 * buffers. Bytes must therefore reach one reader in arrival order. A close frame or a failure
 * stops that reader for good.
 */
#include "net/websocket_frames.h"

#include <algorithm>

namespace kestrel::websocket {

namespace {

constexpr std::string_view AcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bit 3 of the opcode marks control frames: Close, Ping and Pong (0x8 to 0xA) have it, while
// Continuation, Text and Binary (0x0 to 0x2) do not.
bool IsControl(Opcode op) noexcept {
    return (static_cast<std::uint8_t>(op) & 0x8U) != 0;
}

// StartFrame asks this before it casts the raw four bits to Opcode, so 0x3 to 0x7 and 0xB to 0xF
// never become an enum value.
bool IsKnownOpcode(std::uint8_t op) noexcept {
    return op <= 0x2 || (op >= 0x8 && op <= 0xA);
}

// Folds ASCII letters only and ignores the locale, so header names compare the same on every
// machine.
char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Strips only spaces and tabs, the blanks HTTP allows around a value. The result is a view into
// the same characters and lives no longer than they do.
std::string_view Trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The characters of an HTTP token (a header's name, a method).
bool IsTokenChar(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) noexcept {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// No bytes below the space but the tab, and no DEL, in a value.
bool IsFieldValue(std::string_view s) noexcept {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// The head's lines without their CRLF, the blank last one left out; nothing
// when a bare CR or LF appears.
std::optional<std::vector<std::string_view>> HeadLines(std::string_view head) {
    if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") return std::nullopt;
    // Dropping one of the two final CRLFs leaves every line, the last included, ending in its own
    // CRLF. The find below therefore always succeeds, and end + 2 never runs past the end. The
    // lines are views into head, so the caller's buffer must outlive them.
    head.remove_suffix(2);
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
        lines.push_back(line);
        head.remove_prefix(end + 2);
    }
    return lines;
}

bool ParseHeaders(const std::vector<std::string_view>& lines, HttpHead& out) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Only the first colon splits the line, so "Host: seat:8420" gives the name "host" and the
        // value "seat:8420".
        const std::size_t colon = line.find(':');
        // No folded continuation lines, no blanks before the colon.
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
        const std::string_view value = Trim(line.substr(colon + 1));
        if (!IsFieldValue(value)) return false;
        std::string name(line.substr(0, colon));
        // Names are stored in lower case, which lets the HttpHead lookups compare exactly; they
        // must be asked with lower-case names.
        std::transform(name.begin(), name.end(), name.begin(), Lower);
        out.Headers.emplace_back(std::move(name), std::string(value));
    }
    return true;
}

bool IsHttpVersion(std::string_view v) noexcept {
    return v.size() == 8 && v.substr(0, 5) == "HTTP/" && v[5] >= '0' && v[5] <= '9' &&
           v[6] == '.' && v[7] >= '0' && v[7] <= '9';
}

// A key is 16 bytes in Base64: 22 characters and then "==", 24 in all. Only this shape is checked;
// the key is not decoded, since AcceptFor hashes its text as it stands.
bool IsClientKey(std::string_view key) noexcept {
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22,
                       [](char c) { return Base64Alphabet.find(c) != std::string_view::npos; });
}

// Needs n from 1 to 31, as a shift by 32 bits is undefined. Sha1 uses 1, 5 and 30.
std::uint32_t Rotl(std::uint32_t x, int n) noexcept {
    return (x << n) | (x >> (32 - n));
}

} // namespace

// Builds one whole frame. A client passes a mask and a server none, because a FrameReader on the
// other side refuses the opposite. Control frames need fin set and a payload of at most 125 bytes
// for the same reason. Example: 200 masked bytes give the second byte 0xFE (0x80 | 126), the
// length 0x00 0xC8, 4 mask bytes and the payload, 208 bytes in all.
std::string EncodeFrame(Opcode opcode, std::string_view payload, const std::optional<MaskKey>& mask,
                        bool fin) {
    std::string out;
    out.reserve(MaxFrameHeader + payload.size());
    out.push_back(static_cast<char>((fin ? 0x80U : 0U) | static_cast<std::uint8_t>(opcode)));
    const std::uint8_t maskBit = mask ? 0x80U : 0U;
    const std::uint64_t n = payload.size();
    // The shortest length form that fits must be chosen, since HeaderComplete refuses a longer
    // one: one byte up to 125, two more up to 65535, eight more beyond that, high byte first.
    if (n < 126) {
        out.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126U));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFFU));
    } else {
        out.push_back(static_cast<char>(maskBit | 127U));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((n >> shift) & 0xFFU));
    }
    if (!mask) {
        out.append(payload);
        return out;
    }
    for (const std::uint8_t b : *mask)
        out.push_back(static_cast<char>(b));
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ (*mask)[i % 4]));
    return out;
}

// The payload of a close frame: the code in two bytes, high byte first, then the reason. Code 0
// gives an empty payload, which the peer's reader reports as CloseNoStatus; the reason is then
// dropped, since it cannot be sent without a code.
std::string ClosePayload(std::uint16_t code, std::string_view reason) {
    if (code == 0) return {};
    std::string out;
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFFU));
    // The code takes two of the 125 bytes, leaving 123. Example: in a reason of 124 bytes ending
    // in a two-byte character, keep starts at 123, finds that character's second byte there and
    // steps back to 122, so the whole character is left out.
    std::size_t keep = std::min(reason.size(), MaxControlPayload - 2);
    // Never cut a character in two: back up to the start of the one cut.
    while (keep > 0 && keep < reason.size() &&
           (static_cast<std::uint8_t>(reason[keep]) & 0xC0U) == 0x80U)
        --keep;
    out.append(reason.substr(0, keep));
    return out;
}

bool IsValidUtf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The first byte sets how many bytes follow, and lo and hi narrow the range of the first
        // of those only; later ones may be anything from 0x80 to 0xBF. Example: E2 82 AC has extra
        // 2, passes both checks and moves i on by 3.
        std::size_t extra = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) lo = 0xA0; // no overlong forms
            if (b == 0xED) hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        // A character cut off by the end of the text is invalid: E2 82 alone leaves n - i at 2,
        // which is not more than extra. This also keeps the reads below inside the buffer.
        if (n - i <= extra) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xC0U) != 0x80U) return false;
        i += extra + 1;
    }
    return true;
}

// Codes a peer may put in a close frame. 1005, 1006 and 1015 are left out because they only
// describe an ending locally and must not be sent; 3000 to 4999 belong to libraries and
// applications.
bool IsValidCloseCode(std::uint16_t code) noexcept {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

FrameReader::FrameReader(Side side, std::size_t messageLimit) : side_(side), limit_(messageLimit) {}

// Returns true so that a check can end with "return Fail(...)" and Read sees an event to hand
// over. The swaps with empty strings free the buffers' memory, which clear() need not do.
bool FrameReader::Fail(Received& out, std::uint16_t code, const char* why) {
    out.Kind = Event::Failed;
    out.Code = code;
    out.Payload = why;
    stopped_ = true;
    inPayload_ = false;
    std::string().swap(message_);
    std::string().swap(control_);
    return true;
}

// Returns how many bytes it used and stops after at most one event, so the caller must call again
// with the rest until all are used or the reader has stopped. A frame may be split anywhere
// between calls, as its state stays in the members. Once stopped it returns 0 with an empty out,
// so a loop that waits only for the bytes to run out would not end.
std::size_t FrameReader::Read(std::string_view bytes, Received& out) {
    out = Received{};
    if (stopped_) return 0;
    std::size_t used = 0;
    while (used < bytes.size()) {
        if (!inPayload_) {
            header_[headerHave_++] = static_cast<std::uint8_t>(bytes[used++]);
            if (headerHave_ < 2) continue;
            const std::uint8_t len7 = header_[1] & 0x7FU;
            // Judged on the first two bytes, once per frame, so a forbidden frame is refused
            // before its length or mask arrives.
            if (headerHave_ == 2 && StartFrame(out)) return used;
            // The header's full size, from 2 bytes to 14. A masked frame with a 16-bit length
            // needs 2 + 2 + 4 = 8.
            const std::size_t need = 2U +
                                     (len7 == 126   ? 2U
                                      : len7 == 127 ? 8U
                                                    : 0U) +
                                     (masked_ ? 4U : 0U);
            if (headerHave_ == need && HeaderComplete(out)) return used;
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - used));
        // Control frames may arrive between the fragments of a message, so they collect in their
        // own buffer and leave the partial text untouched.
        std::string& target = IsControl(opcode_) ? control_ : message_;
        const std::size_t start = target.size();
        target.append(bytes.substr(used, n));
        // Unmasks only the bytes just appended. maskAt_ carries the place in the mask from one
        // call to the next: if 5 bytes arrive as 3 and 2, the second part goes on with mask byte 3
        // and then 0.
        if (masked_) {
            for (std::size_t i = start; i < target.size(); ++i) {
                target[i] =
                    static_cast<char>(static_cast<std::uint8_t>(target[i]) ^ mask_[maskAt_]);
                maskAt_ = (maskAt_ + 1) % 4;
            }
        }
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) {
            inPayload_ = false;
            if (FinishFrame(out)) return used;
        }
    }
    return used;
}

// Returns true when it has failed the frame, false to go on reading. opcode_, fin_ and masked_ are
// set here and stay valid until the frame is finished.
bool FrameReader::StartFrame(Received& out) {
    const std::uint8_t b0 = header_[0];
    const std::uint8_t op = b0 & 0x0FU;
    if ((b0 & 0x70U) != 0) return Fail(out, CloseProtocolError, "reserved bits set");
    if (!IsKnownOpcode(op)) return Fail(out, CloseProtocolError, "unknown opcode");
    opcode_ = static_cast<Opcode>(op);
    fin_ = (b0 & 0x80U) != 0;
    masked_ = (header_[1] & 0x80U) != 0;
    // side_ is the end that reads: a server demands masked frames and a client refuses them, as
    // the protocol requires.
    if (side_ == Side::Server && !masked_)
        return Fail(out, CloseProtocolError, "client frame not masked");
    if (side_ == Side::Client && masked_)
        return Fail(out, CloseProtocolError, "server frame masked");
    if (IsControl(opcode_) && !fin_)
        return Fail(out, CloseProtocolError, "fragmented control frame");
    if (IsControl(opcode_) && (header_[1] & 0x7FU) > MaxControlPayload)
        return Fail(out, CloseProtocolError, "control frame over 125 bytes");
    if (opcode_ == Opcode::Binary)
        return Fail(out, CloseUnsupportedData, "binary messages are not accepted");
    // inMessage_ is true between a text frame without fin and the continuation that ends it. These
    // two checks keep fragments of different messages from being joined.
    if (opcode_ == Opcode::Continuation && !inMessage_)
        return Fail(out, CloseProtocolError, "continuation without a message");
    if (opcode_ == Opcode::Text && inMessage_)
        return Fail(out, CloseProtocolError, "new message inside a fragmented one");
    return false;
}

bool FrameReader::HeaderComplete(Received& out) {
    const std::uint8_t len7 = header_[1] & 0x7FU;
    std::size_t at = 2;
    std::uint64_t length = len7;
    // The two-byte form must hold at least 126 and the eight-byte form more than 65535. Example:
    // 0x01 0x00 reads as 256, while 0x00 0x7D (125) is refused because it fits in the first length
    // byte.
    if (len7 == 126) {
        length = (std::uint64_t{header_[2]} << 8) | header_[3];
        at = 4;
        if (length < 126) return Fail(out, CloseProtocolError, "length not in its shortest form");
    } else if (len7 == 127) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i)
            length = (length << 8) | header_[i];
        at = 10;
        if ((length >> 63) != 0) return Fail(out, CloseProtocolError, "length over 63 bits");
        if (length <= 0xFFFF)
            return Fail(out, CloseProtocolError, "length not in its shortest form");
    }
    if (masked_) std::copy_n(header_.begin() + static_cast<std::ptrdiff_t>(at), 4, mask_.begin());
    headerHave_ = 0;
    // The limit covers all fragments of a message together. With a limit of 4096 and 4000 bytes
    // held, a continuation of 97 is refused, as only 96 remain. Since each frame passes this test,
    // message_ never outgrows limit_ and the subtraction cannot wrap; the reserve below is bounded
    // by it too.
    if (!IsControl(opcode_)) {
        // Refused on its header: none of an oversized payload is kept.
        if (length > limit_ - message_.size())
            return Fail(out, CloseTooBig, "message over the limit");
        if (!inMessage_) message_.clear();
        message_.reserve(message_.size() + static_cast<std::size_t>(length));
    } else {
        control_.clear();
    }
    remaining_ = length;
    maskAt_ = 0;
    // An empty frame has no payload byte to trigger the end in Read, so it is finished here.
    if (length == 0) return FinishFrame(out);
    inPayload_ = true;
    return false;
}

// Returns true when the frame yields an event, and false only for a fragment with more to follow.
bool FrameReader::FinishFrame(Received& out) {
    switch (opcode_) {
    case Opcode::Close: {
        if (control_.size() == 1) return Fail(out, CloseProtocolError, "close payload of one byte");
        // Stands when the peer sent no code; a payload of two bytes or more replaces it with the
        // code received.
        out.Code = CloseNoStatus;
        if (control_.size() >= 2) {
            const auto code =
                static_cast<std::uint16_t>((static_cast<std::uint8_t>(control_[0]) << 8) |
                                           static_cast<std::uint8_t>(control_[1]));
            if (!IsValidCloseCode(code))
                return Fail(out, CloseProtocolError, "close code not allowed");
            const std::string_view reason = std::string_view(control_).substr(2);
            if (!IsValidUtf8(reason)) return Fail(out, CloseInvalidText, "close reason not UTF-8");
            out.Code = code;
            out.Payload = std::string(reason);
        }
        out.Kind = Event::Close;
        stopped_ = true;
        std::string().swap(message_);
        return true;
    }
    case Opcode::Ping:
    case Opcode::Pong:
        out.Kind = opcode_ == Opcode::Ping ? Event::Ping : Event::Pong;
        out.Payload = control_;
        return true;
    default:
        break;
    }
    // The text so far stays in message_ for the next continuation. Pings and pongs have returned
    // above, so they do not disturb inMessage_.
    if (!fin_) {
        inMessage_ = true;
        return false;
    }
    inMessage_ = false;
    // Checked on the joined message and not on each fragment, because a fragment may end in the
    // middle of a character.
    if (!IsValidUtf8(message_)) return Fail(out, CloseInvalidText, "text not UTF-8");
    out.Kind = Event::Text;
    out.Payload.swap(message_);
    message_.clear();
    return true;
}

// Gives the first header of that name as a view into this HttpHead. A missing header and an empty
// one both give an empty view; HasHeader tells them apart.
std::string_view HttpHead::Header(std::string_view lowerName) const {
    for (const auto& [name, value] : Headers)
        if (name == lowerName) return value;
    return {};
}

bool HttpHead::HasHeader(std::string_view lowerName) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& h) { return h.first == lowerName; });
}

// Looks through every header of that name and each comma-separated item in it, ignoring case, so
// "Connection: keep-alive, Upgrade" has the token "upgrade".
bool HttpHead::HasToken(std::string_view lowerName, std::string_view token) const {
    for (const auto& [name, value] : Headers) {
        if (name != lowerName) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            if (EqualNoCase(Trim(rest.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// 0 means the head is not complete yet, which cannot be mistaken for a length because the shortest
// match is 4. "GET / HTTP/1.1" and its two CRLFs give 18; bytes after that belong to whatever
// follows the head.
std::size_t HttpHeadLength(std::string_view buffer) noexcept {
    const std::size_t end = buffer.find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : end + 4;
}

// Expects exactly the head, up to and including its blank line, as measured by HttpHeadLength. The
// first two spaces split the request line; a third one lands in the version, which then fails its
// check.
std::optional<HttpHead> ParseHttpRequest(std::string_view head) {
    const auto lines = HeadLines(head);
    if (!lines || lines->empty()) return std::nullopt;
    const std::string_view line = lines->front();
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    HttpHead out;
    out.Method = std::string(line.substr(0, sp1));
    out.Target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    out.Version = std::string(line.substr(sp2 + 1));
    if (!IsToken(out.Method) || out.Target.empty() || !IsFieldValue(out.Target) ||
        out.Target.find(' ') != std::string::npos || !IsHttpVersion(out.Version))
        return std::nullopt;
    if (!ParseHeaders(*lines, out)) return std::nullopt;
    return out;
}

std::optional<HttpHead> ParseHttpResponse(std::string_view head) {
    const auto lines = HeadLines(head);
    if (!lines || lines->empty()) return std::nullopt;
    const std::string_view line = lines->front();
    // "HTTP/1.1 101 Switching Protocols"; the reason may be empty.
    if (line.size() < 12 || !IsHttpVersion(line.substr(0, 8)) || line[8] != ' ' ||
        (line.size() > 12 && line[12] != ' '))
        return std::nullopt;
    HttpHead out;
    out.Version = std::string(line.substr(0, 8));
    // "HTTP/1.1 " fills places 0 to 8, so the three status digits are at 9 to 11.
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        out.Status = out.Status * 10 + (line[i] - '0');
    }
    if (line.size() > 13) out.Reason = std::string(line.substr(13));
    if (!ParseHeaders(*lines, out)) return std::nullopt;
    return out;
}

// The order decides the answer. A request that does not ask for a websocket is Plain, whatever
// else it lacks. One that asks but is malformed or names no version is BadRequest, and only an
// otherwise good request with a version other than 13 is WrongVersion.
UpgradeVerdict CheckUpgradeRequest(const HttpHead& request) {
    if (!request.HasToken("upgrade", "websocket")) return UpgradeVerdict::Plain;
    if (request.Method != "GET" || request.Version != "HTTP/1.1" || !request.HasHeader("host") ||
        !request.HasToken("connection", "upgrade") ||
        !IsClientKey(request.Header("sec-websocket-key")))
        return UpgradeVerdict::BadRequest;
    if (!request.HasHeader("sec-websocket-version")) return UpgradeVerdict::BadRequest;
    if (request.Header("sec-websocket-version") != "13") return UpgradeVerdict::WrongVersion;
    return UpgradeVerdict::Upgrade;
}

std::array<std::uint8_t, 20> Sha1(std::string_view bytes) noexcept {
    std::array<std::uint32_t, 5> h{0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
    const std::uint64_t bitLength = std::uint64_t{bytes.size()} * 8U;
    // The message, 0x80, zeros to 56 mod 64, the length: in 64-byte blocks.
    const std::size_t total = ((bytes.size() + 8) / 64 + 1) * 64;
    std::array<std::uint8_t, 64> block{};
    std::array<std::uint32_t, 80> w{};
    // The padding is produced block by block, so the input is never copied whole. 55 bytes still
    // fit one block with the 0x80 and the 8 length bytes; 56 need a second, as (56 + 8) / 64 + 1
    // is 2.
    for (std::size_t base = 0; base < total; base += 64) {
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t at = base + i;
            if (at < bytes.size())
                block[i] = static_cast<std::uint8_t>(bytes[at]);
            else if (at == bytes.size())
                block[i] = 0x80;
            else if (at >= total - 8)
                block[i] = static_cast<std::uint8_t>(bitLength >> (8 * (total - 1 - at)));
            else
                block[i] = 0;
        }
        // SHA-1 reads its words high byte first, so they are put together by shifts, which gives
        // the same result on any byte order.
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
                   (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
        for (std::size_t i = 16; i < 80; ++i)
            w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (std::size_t i = 0; i < 80; ++i) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999U;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1U;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCU;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6U;
            }
            const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> out{};
    // Writes each word high byte first: byte 5 comes from h[1] shifted right by 16.
    for (std::size_t i = 0; i < 20; ++i)
        out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string Base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0U);
        // n input bytes fill n + 1 characters and "=" takes the rest. Example: the single byte
        // 0x4D makes v 0x4D0000, whose first two groups are 19 and 16, giving "TQ==".
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? Base64Alphabet[(v >> (18 - 6 * k)) & 0x3FU] : '=');
    }
    return out;
}

// Hashes the key's text joined with the protocol's fixed GUID and returns the 20 digest bytes as
// 28 characters. It shows that the server understood this handshake; it proves nothing about who
// the server is.
std::string AcceptFor(std::string_view key) {
    std::string joined(key);
    joined.append(AcceptGuid);
    const auto digest = Sha1(joined);
    return Base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Makes the 24 characters that IsClientKey accepts. The bytes should be fresh for each connection,
// and the key must be kept until CheckUpgradeResponse has compared the answer with it.
std::string KeyFromBytes(const std::array<std::uint8_t, 16>& random) {
    return Base64(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

// host and target are copied in unchanged, so they must already be free of spaces and line breaks.
// host carries the port when it is not the default one.
std::string BuildUpgradeRequest(std::string_view host, std::string_view target,
                                std::string_view key) {
    std::string out = "GET ";
    out.append(target.empty() ? "/" : target);
    out.append(" HTTP/1.1\r\nHost: ");
    out.append(host);
    out.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
    out.append(key);
    out.append("\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return out;
}

std::string BuildUpgradeResponse(std::string_view key) {
    std::string out =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    out.append(AcceptFor(key));
    out.append("\r\n\r\n");
    return out;
}

std::string_view StatusReason(int status) noexcept {
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any other status still gets a word here, which keeps the status line complete.
    default:
        return "Status";
    }
}

// Content-Length is the size of the body given here, and "Connection: close" tells the peer that
// no second request will be answered on this connection. extraHeaders are whole lines without CRLF
// and must not repeat the headers written here.
std::string BuildHttpResponse(int status, std::string_view contentType, std::string_view body,
                              const std::vector<std::string>& extraHeaders) {
    std::string out = "HTTP/1.1 ";
    out.append(std::to_string(status));
    out.push_back(' ');
    out.append(StatusReason(status));
    out.append("\r\n");
    if (!contentType.empty()) {
        out.append("Content-Type: ");
        out.append(contentType);
        out.append("\r\n");
    }
    out.append("Content-Length: ");
    out.append(std::to_string(body.size()));
    out.append("\r\nConnection: close\r\n");
    for (const std::string& h : extraHeaders) {
        out.append(h);
        out.append("\r\n");
    }
    out.append("\r\n");
    out.append(body);
    return out;
}

// Nothing returned means the upgrade is good; a string is the reason it is not. key must be the
// very one sent in the request.
std::optional<std::string> CheckUpgradeResponse(const HttpHead& response, std::string_view key) {
    if (response.Status != 101)
        return "HTTP status " + std::to_string(response.Status) + " instead of 101";
    if (!response.HasToken("upgrade", "websocket") || !response.HasToken("connection", "upgrade"))
        return std::string("no upgrade to websocket in the answer");
    // Compared exactly, since case matters in Base64. A missing header reads as empty and so fails
    // here too.
    if (response.Header("sec-websocket-accept") != AcceptFor(key))
        return std::string("Sec-WebSocket-Accept does not match the key");
    // The request built here offers no extension, and FrameReader fails any frame with the
    // reserved bits that extensions use.
    if (response.HasHeader("sec-websocket-extensions"))
        return std::string("an extension that was not asked for");
    if (response.HasHeader("sec-websocket-protocol"))
        return std::string("a subprotocol that was not asked for");
    return std::nullopt;
}

} // namespace kestrel::websocket
