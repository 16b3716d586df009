/*
 * Checks frame encoding and decoding and the opening handshake as plain functions on bytes, with
 * no socket or event loop. Most frame tests build input with EncodeFrame or from literal bytes,
 * pass it through ReadAll and compare the events that a FrameReader returns. A reader belongs to
 * one side of one connection: it keeps partial frames and fragments between calls and reads
 * nothing more after a close or a failure, so each stream gets a new one. The handshake tests
 * cover hashing, finding and parsing the head, and the verdicts both sides draw from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/websocket_frames.h"

namespace kestrel::websocket {
namespace {

// Takes ints so that values above 0x7F can be written in braces without a narrowing error; each is
// cut down to one byte.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (const int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// Every event the reader gives for the bytes, fed in pieces of `piece`
// bytes (0: all at once).
std::vector<Received> ReadAll(FrameReader& r, std::string_view bytes, std::size_t piece = 0) {
    std::vector<Received> events;
    while (!bytes.empty()) {
        const std::string_view part = piece == 0 ? bytes : bytes.substr(0, piece);
        std::string_view rest = part;
        // One piece may hold several frames, and Read hands back at most one event per call with
        // the number of bytes it used, so the rest is offered again.
        while (!rest.empty()) {
            Received out;
            const std::size_t used = r.Read(rest, out);
            if (out.Kind != Event::None) events.push_back(out);
            // No progress means the reader has stopped. Without this return the loop would offer
            // the same bytes for ever. The event of this call, if there is one, has been kept by
            // then.
            if (used == 0) return events; // stopped
            rest.remove_prefix(used);
        }
        // The inner loop has used up the whole piece, so all of it is dropped here. The last piece
        // may be shorter: 11 bytes in sevens go in as 7 and 4.
        bytes.remove_prefix(part.size());
    }
    return events;
}

constexpr MaskKey Key{0x37, 0xfa, 0x21, 0x3d};

TEST(WebSocketFrames, TheProtocolsOwnExamplesEncodeAndDecode) {
    // 0x81 is the final-frame bit with the text opcode, 0x05 the length. In the masked form 0x85
    // adds the mask bit, four key bytes follow, and each payload byte is XORed with the key in
    // turn: 0x48 with 0x37 gives 0x7F, and the fifth byte starts again at 0x37.
    const std::string unmasked = Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f});
    const std::string masked =
        Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    EXPECT_EQ(EncodeFrame(Opcode::Text, "Hello", std::nullopt), unmasked);
    EXPECT_EQ(EncodeFrame(Opcode::Text, "Hello", Key), masked);
    // The side says who is reading: a client expects unmasked frames, a server masked ones.
    FrameReader client(Side::Client, 4096);
    auto events = ReadAll(client, unmasked);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, Event::Text);
    EXPECT_EQ(events[0].Payload, "Hello");
    FrameReader server(Side::Server, 4096);
    events = ReadAll(server, masked);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Payload, "Hello");
}

TEST(WebSocketFrames, LengthsAtEachEncodingsEdgeSurviveAnySplit) {
    struct Case {
        std::size_t Length;
        std::size_t Header; // without the mask key
    };
    // Up to 125 the length fits the second header byte, from 126 to 65535 it takes two more bytes,
    // and from 65536 eight more, which gives headers of 2, 4 and 10 bytes.
    for (const Case c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
        std::string payload(c.Length, 'a');
        // The pattern repeats every 26 bytes, which is no multiple of the four-byte mask, so a
        // mask applied out of step or a piece put in the wrong place would show.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>('a' + i % 26);
        const std::string plain = EncodeFrame(Opcode::Text, payload, std::nullopt);
        const std::string masked = EncodeFrame(Opcode::Text, payload, Key);
        EXPECT_EQ(plain.size(), c.Header + c.Length) << c.Length;
        EXPECT_EQ(masked.size(), c.Header + 4 + c.Length) << c.Length;
        // The top bit of the second byte marks a masked frame, whichever length form the other
        // seven bits use.
        EXPECT_EQ(static_cast<std::uint8_t>(masked[1]) & 0x80U, 0x80U);
        // Pieces of one byte cut the header, the length, the key and the payload at every possible
        // point; pieces of seven keep shifting against the four-byte mask.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            FrameReader client(Side::Client, 70000);
            FrameReader server(Side::Server, 70000);
            const auto fromServer = ReadAll(client, plain, piece);
            const auto fromClient = ReadAll(server, masked, piece);
            ASSERT_EQ(fromServer.size(), 1u) << c.Length << " in pieces of " << piece;
            ASSERT_EQ(fromClient.size(), 1u) << c.Length << " in pieces of " << piece;
            EXPECT_EQ(fromServer[0].Payload, payload);
            EXPECT_EQ(fromClient[0].Payload, payload);
        }
    }
}

TEST(WebSocketFrames, FragmentsReassembleAroundControlFrames) {
    // "全部停止" split inside its second character, a ping between the parts.
    const std::string text = "全部停止";
    // The 12 bytes of text are split 4, 5, 0 and 3. The first part ends one byte into a three-byte
    // character, so it is not valid UTF-8 by itself and only the whole message can be. The empty
    // continuation must neither end the message nor break it.
    const std::string bytes = EncodeFrame(Opcode::Text, text.substr(0, 4), Key, false) +
                              EncodeFrame(Opcode::Ping, "are you there", Key) +
                              EncodeFrame(Opcode::Continuation, text.substr(4, 5), Key, false) +
                              EncodeFrame(Opcode::Continuation, "", Key, false) +
                              EncodeFrame(Opcode::Continuation, text.substr(9), Key, true) +
                              EncodeFrame(Opcode::Pong, "", Key) +
                              EncodeFrame(Opcode::Close, ClosePayload(CloseGoingAway, "bye"), Key);
    FrameReader r(Side::Server, 4096);
    const auto events = ReadAll(r, bytes);
    // Seven frames give four events, because the four text frames count as one. The ping comes
    // first: it is complete while the text is still being collected.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].Kind, Event::Ping);
    EXPECT_EQ(events[0].Payload, "are you there");
    EXPECT_EQ(events[1].Kind, Event::Text);
    EXPECT_EQ(events[1].Payload, text);
    EXPECT_EQ(events[2].Kind, Event::Pong);
    EXPECT_EQ(events[3].Kind, Event::Close);
    EXPECT_EQ(events[3].Code, CloseGoingAway);
    EXPECT_EQ(events[3].Payload, "bye");
    // Nothing is read after the close.
    Received out;
    // A return of 0 is also what ends ReadAll's loop.
    EXPECT_EQ(r.Read(EncodeFrame(Opcode::Text, "late", Key), out), 0u);
    EXPECT_TRUE(r.Stopped());
}

TEST(WebSocketFrames, AnEmptyCloseReportsNoStatus) {
    FrameReader r(Side::Client, 4096);
    const auto events = ReadAll(r, EncodeFrame(Opcode::Close, "", std::nullopt));
    ASSERT_EQ(events.size(), 1u);
    // 1005 is not sent in a frame; it is how the reader reports that the close carried no code.
    EXPECT_EQ(events[0].Code, CloseNoStatus);
}

TEST(WebSocketFrames, BrokenFramesFailWithTheirCloseCode) {
    const std::string hello = "Hello";
    struct Case {
        const char* Name;
        Side Reader;
        std::string Bytes;
        std::uint16_t Code;
    };
    // One byte more than a control frame may carry. EncodeFrame builds it as asked, so the refusal
    // must come from the reader.
    std::string longPing = EncodeFrame(Opcode::Ping, std::string(126, 'p'), Key);
    // In the literal bytes 0xC1 is a final text frame with a reserved bit set, and 0x88 a close.
    // Close codes are two bytes, high byte first: 0x03ED is 1005, 0x03E7 is 999, 0x07D0 is 2000
    // and 0x03E8 is 1000. A length must use the shortest form that holds it, so 5 written in 16 or
    // 64 bits is an error. The last case starts a three-byte character in one fragment and breaks
    // it with an "A" in the next.
    const std::vector<Case> cases{
        {"reserved bit", Side::Client, Bytes({0xC1, 0x00}), CloseProtocolError},
        {"opcode 3", Side::Client, Bytes({0x83, 0x00}), CloseProtocolError},
        {"opcode 0xB", Side::Client, Bytes({0x8B, 0x00}), CloseProtocolError},
        {"client frame unmasked", Side::Server, EncodeFrame(Opcode::Text, hello, std::nullopt),
         CloseProtocolError},
        {"server frame masked", Side::Client, EncodeFrame(Opcode::Text, hello, Key),
         CloseProtocolError},
        {"fragmented ping", Side::Server, EncodeFrame(Opcode::Ping, "x", Key, false),
         CloseProtocolError},
        {"ping of 126 bytes", Side::Server, longPing, CloseProtocolError},
        {"binary", Side::Server, EncodeFrame(Opcode::Binary, hello, Key), CloseUnsupportedData},
        {"continuation first", Side::Server, EncodeFrame(Opcode::Continuation, hello, Key),
         CloseProtocolError},
        {"text inside a fragmented text", Side::Server,
         EncodeFrame(Opcode::Text, "a", Key, false) + EncodeFrame(Opcode::Text, "b", Key),
         CloseProtocolError},
        {"16-bit length under 126", Side::Client, Bytes({0x81, 0x7E, 0x00, 0x05}) + hello,
         CloseProtocolError},
        {"64-bit length under 65536", Side::Client,
         Bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0, 0, 5}) + hello, CloseProtocolError},
        {"64-bit length with its top bit", Side::Client,
         Bytes({0x81, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), CloseProtocolError},
        {"close of one byte", Side::Client, Bytes({0x88, 0x01, 0x03}), CloseProtocolError},
        {"close code 1005", Side::Client, Bytes({0x88, 0x02, 0x03, 0xED}), CloseProtocolError},
        {"close code 999", Side::Client, Bytes({0x88, 0x02, 0x03, 0xE7}), CloseProtocolError},
        {"close code 2000", Side::Client, Bytes({0x88, 0x02, 0x07, 0xD0}), CloseProtocolError},
        {"close reason not UTF-8", Side::Client, Bytes({0x88, 0x03, 0x03, 0xE8, 0xFF}),
         CloseInvalidText},
        {"text not UTF-8", Side::Server, EncodeFrame(Opcode::Text, "a\xC0\x80", Key),
         CloseInvalidText},
        {"fragments not UTF-8 together", Side::Server,
         EncodeFrame(Opcode::Text, "\xE5\x85", Key, false) +
             EncodeFrame(Opcode::Continuation, "A", Key),
         CloseInvalidText},
    };
    for (const Case& c : cases) {
        FrameReader r(c.Reader, 4096);
        // The extra frame shows that a failure is final: if the reader went on, there would be a
        // second event.
        const auto events = ReadAll(r, c.Bytes + EncodeFrame(Opcode::Text, "after", Key));
        ASSERT_EQ(events.size(), 1u) << c.Name;
        EXPECT_EQ(events[0].Kind, Event::Failed) << c.Name;
        EXPECT_EQ(events[0].Code, c.Code) << c.Name;
        // A failed event carries a text that says what was wrong.
        EXPECT_FALSE(events[0].Payload.empty()) << c.Name;
        EXPECT_TRUE(r.Stopped()) << c.Name;
    }
}

TEST(WebSocketFrames, TheLimitRefusesAMessageOnItsHeader) {
    FrameReader exact(Side::Server, 4096);
    // A message of exactly the limit is still accepted.
    auto events = ReadAll(exact, EncodeFrame(Opcode::Text, std::string(4096, 'x'), Key));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, Event::Text);

    // A megabyte announced: the 14 header bytes are all that is read.
    const std::string header =
        EncodeFrame(Opcode::Text, std::string(1 << 20, 'x'), Key).substr(0, 14);
    FrameReader big(Side::Server, 4096);
    Received out;
    // The header is 2 bytes, 8 of length and 4 of mask key. The reader fails as soon as it has
    // these 14, before any payload arrives and so before there is anything to store.
    EXPECT_EQ(big.Read(header, out), 14u);
    EXPECT_EQ(out.Kind, Event::Failed);
    EXPECT_EQ(out.Code, CloseTooBig);

    // Fragments count together: the second header takes it past the limit.
    FrameReader fragments(Side::Server, 4096);
    const std::string first = EncodeFrame(Opcode::Text, std::string(4000, 'x'), Key, false);
    // 4000 + 97 = 4097, one byte over, though each fragment alone would pass.
    const std::string second = EncodeFrame(Opcode::Continuation, std::string(97, 'x'), Key);
    events = ReadAll(fragments, first + second);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Code, CloseTooBig);

    // Control frames do not count towards it.
    FrameReader pings(Side::Server, 10);
    // 125 bytes get through a limit of 10. Control frames have their own maximum, and a small
    // message limit must not cut off pings.
    events = ReadAll(pings, EncodeFrame(Opcode::Ping, std::string(125, 'p'), Key));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, Event::Ping);
}

TEST(WebSocketFrames, Utf8Validation) {
    // The valid and invalid entries meet at the edges: F4 8F BF BF is U+10FFFF, and F4 90 80 80
    // would be the next value, 0x110000. ED A0 80 would decode to 0xD800, the first surrogate. An
    // overlong form spends more bytes than its character needs.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", true},
        {"plain ASCII", true},
        {"全部停止", true},
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\xAF", false},     // overlong '/'
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE5\x85", false}, // cut short
        {"\x80", false},     // a lone continuation byte
        {"\xE5\x85\x41", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << testing::PrintToString(text);
}

TEST(WebSocketFrames, CloseReasonIsCutAtACharacterBoundary) {
    std::string reason;
    for (int i = 0; i < 60; ++i)
        reason += "停";
    // The reason is 180 bytes, but a control frame holds 125 and the code takes 2 of them. The 123
    // left hold 41 characters of three bytes.
    const std::string payload = ClosePayload(CloseNormal, reason);
    EXPECT_LE(payload.size(), MaxControlPayload);
    EXPECT_EQ(payload.size(), 2u + 123u / 3u * 3u);
    // The first two bytes are the binary code, so only what follows is text.
    EXPECT_TRUE(IsValidUtf8(std::string_view(payload).substr(2)));
    // Code 0 asks for a close without a status. A reason cannot stand without a code before it, so
    // it is dropped too.
    EXPECT_EQ(ClosePayload(0, "ignored"), "");
}

TEST(WebSocketHandshake, Sha1AndBase64MatchKnownValues) {
    // Turns the digest into lower-case hex, high half of each byte first, the way digests are
    // usually printed.
    auto hex = [](std::string_view s) {
        const auto d = Sha1(s);
        std::string out;
        for (const std::uint8_t b : d) {
            out.push_back("0123456789abcdef"[b >> 4]);
            out.push_back("0123456789abcdef"[b & 0xF]);
        }
        return out;
    };
    EXPECT_EQ(hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the length no longer fits the first block.
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15625 blocks of 64, so the padding has to fill a block of its
    // own.
    EXPECT_EQ(hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Base64(""), "");
    // One byte over a multiple of three ends in two "=", two bytes over in one, and a full three
    // in none.
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
    // The key joined to the protocol's fixed text, hashed with SHA-1 and written in Base64. This
    // one value depends on both functions above being right together.
    EXPECT_EQ(AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Adds the empty line that ends a head. Each line in `lines` must already end in CRLF.
std::string Request(const std::string& lines) {
    return lines + "\r\n";
}

TEST(WebSocketHandshake, OpeningRequestsAreSortedByWhatTheyAsk) {
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // "WebSocket" in mixed case and "Upgrade" as the second item of a list are both allowed, so
    // tokens must be compared without case and the Connection header taken apart at its commas.
    const std::string good = "GET /seat HTTP/1.1\r\nHost: 10.0.0.2:8420\r\nUpgrade: WebSocket\r\n"
                             "Connection: keep-alive, Upgrade\r\n" +
                             key + "Sec-WebSocket-Version: 13\r\nOrigin: http://station\r\n";
    struct Case {
        const char* Name;
        std::string Head;
        UpgradeVerdict Verdict;
    };
    // A request that does not ask for a WebSocket is Plain, not wrong. The BadRequest cases ask
    // for one but miss a single requirement each, such as a key that does not decode to 16 bytes.
    // Another version has a verdict of its own, apart from a missing one, so that the server can
    // name the version it speaks.
    const std::vector<Case> cases{
        {"valid, tokens in any case", good, UpgradeVerdict::Upgrade},
        {"plain GET", "GET /index.html HTTP/1.1\r\nHost: x\r\n", UpgradeVerdict::Plain},
        {"upgrade to something else",
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n",
         UpgradeVerdict::Plain},
        {"POST",
         "POST / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
             "Sec-WebSocket-Version: 13\r\n",
         UpgradeVerdict::BadRequest},
        {"HTTP/1.0",
         "GET / HTTP/1.0\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
             "Sec-WebSocket-Version: 13\r\n",
         UpgradeVerdict::BadRequest},
        {"no Host",
         "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
             "Sec-WebSocket-Version: 13\r\n",
         UpgradeVerdict::BadRequest},
        {"no Connection: Upgrade",
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n" + key +
             "Sec-WebSocket-Version: 13\r\n",
         UpgradeVerdict::BadRequest},
        {"short key",
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n",
         UpgradeVerdict::BadRequest},
        {"no version",
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key,
         UpgradeVerdict::BadRequest},
        {"version 8",
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
             "Sec-WebSocket-Version: 8\r\n",
         UpgradeVerdict::WrongVersion},
    };
    for (const Case& c : cases) {
        const std::string head = Request(c.Head);
        // The length includes the empty line and stops there; the bytes after it belong to the
        // first frames and must not be taken for headers.
        ASSERT_EQ(HttpHeadLength(head + "trailing frame bytes"), head.size()) << c.Name;
        const auto parsed = ParseHttpRequest(head);
        ASSERT_TRUE(parsed) << c.Name;
        EXPECT_EQ(CheckUpgradeRequest(*parsed), c.Verdict) << c.Name;
    }
    const auto parsed = ParseHttpRequest(Request(good));
    EXPECT_EQ(parsed->Target, "/seat");
    // Sent as "Origin" and found as "origin": header names are looked up without regard to case.
    EXPECT_EQ(parsed->Header("origin"), "http://station");
}

TEST(WebSocketHandshake, MalformedHeadsAreRefused) {
    // 0 means the head has not ended yet and more bytes are needed, which is different from a head
    // that is complete and wrong.
    EXPECT_EQ(HttpHeadLength("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);
    // All of these must be refused, not repaired: a lenient reading could see other headers than
    // the sender or a proxy did. The z after \x01 ends the escape, since a hex digit there would
    // be read as part of it.
    for (const char* head : {
             "GET / HTTP/1.1\nHost: x\r\n\r\n",    // bare LF
             "GET / HTTP/1.1\r\nHost : x\r\n\r\n", // blank before the colon
             "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n",
             "GET /  HTTP/1.1\r\nHost: x\r\n\r\n", // two spaces
             "GET / HTTP/1.1 extra\r\n\r\n",
             "GET / HTTP/x\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: a\x01z\r\n\r\n", // a control byte
             "\r\n\r\n",
         })
        EXPECT_FALSE(ParseHttpRequest(head)) << testing::PrintToString(std::string(head));
}

TEST(WebSocketHandshake, TheClientChecksTheServersAnswer) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const auto good = ParseHttpResponse(BuildUpgradeResponse(key));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->Status, 101);
    // The result is the client's objection, so an empty one means that the answer is accepted.
    EXPECT_FALSE(CheckUpgradeResponse(*good, key));
    // The same answer fails for another key, because Sec-WebSocket-Accept is derived from the key
    // that was sent.
    EXPECT_TRUE(CheckUpgradeResponse(*good, "AAAAAAAAAAAAAAAAAAAAAA=="));

    // This response has a body after its head, so it is cut at HttpHeadLength before parsing, as a
    // client does with what it receives.
    const std::string refusal = BuildHttpResponse(503, "text/plain", "full\n");
    const auto busy =
        ParseHttpResponse(std::string_view(refusal).substr(0, HttpHeadLength(refusal)));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->Status, 503);
    EXPECT_EQ(busy->Reason, "Service Unavailable");
    EXPECT_TRUE(CheckUpgradeResponse(*busy, key));

    // Everything else in this answer is right, the accept value included, so the refusal rests on
    // the extension alone.
    const auto extension = ParseHttpResponse(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Extensions: "
        "permessage-deflate\r\n\r\n");
    ASSERT_TRUE(extension);
    EXPECT_TRUE(CheckUpgradeResponse(*extension, key));

    // What the client sends is what a server accepts.
    const auto request = ParseHttpRequest(BuildUpgradeRequest("127.0.0.1:8420", "/", key));
    ASSERT_TRUE(request);
    // Ties both halves together: a change to what BuildUpgradeRequest writes or to what
    // CheckUpgradeRequest demands fails here if they no longer match.
    EXPECT_EQ(CheckUpgradeRequest(*request), UpgradeVerdict::Upgrade);
}

} // namespace
} // namespace kestrel::websocket
