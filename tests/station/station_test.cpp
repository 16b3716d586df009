// The station without a network: its settings, the password, a seat's
// link on a scripted connection in virtual time, the tiles and the page's
// messages, the login sessions.
#include "station/password_hash.h"
#include "station/seat_link.h"
#include "station/station_config.h"
#include "station/station_hub.h"
#include "station/web_sessions.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace kestrel {
namespace {

// Text that is no JSON object gives an empty object, so a comparison fails instead of the test
// crashing.
QJsonObject Json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

QByteArray Text(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// ---- station.ini -----------------------------------------------------------

TEST(StationConfig, ReadsTheSeatsInTheFileOrderWithFilesFromItsFolder) {
    // Absolute on this system: "/keys/t" on Linux, "C:/keys/t" on Windows.
    const QString absolute = QDir::rootPath() + QStringLiteral("keys/t");
    // Two seats that differ in nearly everything: the first leaves out what has a default, the
    // second sets it. The text is put together at run time because the absolute path depends on
    // the system.
    const auto r = ParseStationConfig(("[Station]\nListenAddress=10.0.0.5\nPort=9000\n"
                                       "[Seat 9]\nAddress=10.0.0.9\nTokenFile=t\n"
                                       "[Seat 10]\nName=\"十号\"\nAddress=10.0.0.10\nPort=8500\n"
                                       "TokenFile=" +
                                       absolute.toUtf8() + "\nTls=1\nCertificateFile=c.pem\n"),
                                      "/etc/kestrel");
    ASSERT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_EQ(r.Config.Port, 9000);
    // Not in the file: the socket port follows the page's port, 9000 + 1.
    EXPECT_EQ(r.Config.SocketPort, 9001);
    EXPECT_EQ(r.Config.PasswordFile, "/etc/kestrel/station.password");
    ASSERT_EQ(r.Config.Seats.size(), 2u);
    // Without a Name the section's title serves. The order is the file's: sorted as text, "Seat
    // 10" would come before "Seat 9".
    EXPECT_EQ(r.Config.Seats[0].Name, "Seat 9");
    EXPECT_EQ(r.Config.Seats[0].Port, 8420);
    EXPECT_EQ(r.Config.Seats[0].TokenFile, "/etc/kestrel/t");
    EXPECT_FALSE(r.Config.Seats[0].Tls);
    EXPECT_EQ(r.Config.Seats[1].Name, QString::fromUtf8("十号"));
    EXPECT_EQ(r.Config.Seats[1].Port, 8500);
    // An absolute path is taken as it is, while the relative t and c.pem are looked up in the
    // folder passed to the parser.
    EXPECT_EQ(r.Config.Seats[1].TokenFile, absolute);
    EXPECT_TRUE(r.Config.Seats[1].Tls);
    EXPECT_EQ(r.Config.Seats[1].CertificateFile, "/etc/kestrel/c.pem");
}

TEST(StationConfig, RefusesWhatCannotServeAndSaysWhere) {
    const QByteArray seat = "[A]\nAddress=10.0.0.9\nTokenFile=t\n";
    const QByteArray station = "[Station]\nListenAddress=10.0.0.5\n";
    // station + seat is a valid file and each case departs from it in one point. A line put
    // between the two belongs to [Station], a line after them to [A], because a key falls under
    // the last section opened.
    const struct {
        QByteArray File;
        const char* Expected;
    } cases[] = {
        {seat, "ListenAddress is required"},
        {"[Station]\nListenAddress=station.local\n" + seat, "not an IPv4 address"},
        {"[Station]\nListenAddress=::1\n" + seat, "not an IPv4 address"},
        {station + "Port=0\n" + seat, "Port \"0\" is not 1..65535"},
        {station + "Port=70000\n" + seat, "is not 1..65535"},
        {station + "Port=8480\nSocketPort=8480\n" + seat, "SocketPort is the same as Port"},
        {station + "Colour=red\n" + seat, "[Station] unknown key Colour"},
        {station, "no seat"},
        {station + "[A]\nTokenFile=t\n", "[A] has no Address"},
        {station + "[A]\nAddress=10.0.0.9\n", "[A] has no TokenFile"},
        {station + "[A]\nAddress=10.0.0.300\nTokenFile=t\n", "not an IPv4 address"},
        {station + seat + "Tls=yes\n", "Tls \"yes\" is not 0 or 1"},
        {station + seat + "CertificateFile=c.pem\n", "CertificateFile is set but Tls is 0"},
        {station + "KeyFile=k.pem\n" + seat, "CertificateFile and KeyFile go together"},
        {station + seat + "[B]\nName=A\nAddress=10.0.0.8\nTokenFile=t\n",
         "taken by an earlier seat"},
    };
    for (const auto& c : cases) {
        const auto r = ParseStationConfig(c.File, "/x");
        // The expected text only has to be among the errors, so a file may be refused for further
        // reasons as well.
        EXPECT_TRUE(r.Errors.join('\n').contains(QString::fromUtf8(c.Expected)))
            << c.File.toStdString() << "\n gave: " << r.Errors.join(" | ").toStdString();
    }
    QByteArray many = station;
    // Runs to kMaxStationSeats inclusive, which makes one seat too many: S0 to S64 are 65. Their
    // names differ, so the number of seats is what is refused, not a repeated name.
    for (int i = 0; i <= kMaxStationSeats; ++i)
        many += "[S" + QByteArray::number(i) + "]\nAddress=10.0.0.9\nTokenFile=t\n";
    EXPECT_TRUE(ParseStationConfig(many, "/x").Errors.join('\n').contains("at most 64"));
}

TEST(StationConfig, TheSampleIsClean) {
    // Reads the sample from the source tree, so a key renamed in the parser but not in the sample
    // fails here.
    QFile f(QStringLiteral(KESTREL_SOURCE_DIR "/Parameters/station.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto r = ParseStationConfig(f.readAll(), "/etc/kestrel");
    EXPECT_TRUE(r.Errors.isEmpty()) << r.Errors.join('\n').toStdString();
    EXPECT_EQ(r.Config.Seats.size(), 1u);
}

TEST(SeatToken, TheFirstLineOwnerOnlyAndLongEnough) {
    QTemporaryDir dir;
    // The permissions are set after the file is closed, so the process's umask has no part in the
    // result.
    const auto write = [&](const char* name, const QByteArray& bytes, QFile::Permissions p) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        f.setPermissions(p);
        return path;
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    QString reason;
    // The carriage return goes with the line end and the second line is ignored. Length counts 8
    // bits a character: these 20 give 160, while the 15 of the next case give 120 and miss the
    // 128.
    EXPECT_EQ(ReadSeatToken(write("ok", "0123456789abcdef0123\r\nsecond\n", owner), reason),
              "0123456789abcdef0123");
    EXPECT_TRUE(ReadSeatToken(write("short", "0123456789abcde\n", owner), reason).isEmpty());
    EXPECT_TRUE(reason.contains("fewer than 128 bits"));
    // Long enough this time, so only the group's right to read can be the cause.
    EXPECT_TRUE(
        ReadSeatToken(write("shared", "0123456789abcdef0123\n", owner | QFile::ReadGroup), reason)
            .isEmpty());
    EXPECT_TRUE(reason.contains("readable by other users"));
    EXPECT_TRUE(ReadSeatToken(dir.filePath("missing"), reason).isEmpty());
    EXPECT_TRUE(reason.contains("cannot be read"));
}

// ---- the password ----------------------------------------------------------

TEST(PasswordHash, ChecksTheRightPasswordOnlyAndNeverKeepsIt) {
    const QByteArray line = HashPassword(QString::fromUtf8("场站-secret 1"), 2000);
    EXPECT_FALSE(line.contains("secret"));
    // The newline is added because the line comes from a file. The count is part of the line, so a
    // check can repeat the derivation with the same number of rounds.
    const auto parsed = ParsePasswordHash(line + '\n');
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Iterations, 2000);
    EXPECT_TRUE(CheckPassword(*parsed, QString::fromUtf8("场站-secret 1")));
    EXPECT_FALSE(CheckPassword(*parsed, QString::fromUtf8("场站-secret 2")));
    EXPECT_FALSE(CheckPassword(*parsed, QString()));
    // A fresh salt each time: the same password never gives the same line.
    EXPECT_NE(HashPassword(QStringLiteral("x"), 2000), HashPassword(QStringLiteral("x"), 2000));
}

TEST(PasswordHash, RefusesLinesItDidNotWrite) {
    const QByteArray hash(64, 'a');
    // Each line spoils one thing: fields left out, another algorithm, too few rounds, a count that
    // is no number, a salt of 4 bytes instead of 8, a short hash, a salt that is not hex.
    for (const QByteArray& line : std::vector<QByteArray>{
             "secret", "pbkdf2-sha256:2000:0011223344556677", "sha1:2000:0011223344556677:" + hash,
             "pbkdf2-sha256:999:0011223344556677:" + hash,
             "pbkdf2-sha256:x:0011223344556677:" + hash, "pbkdf2-sha256:2000:00112233:" + hash,
             "pbkdf2-sha256:2000:0011223344556677:abcd",
             "pbkdf2-sha256:2000:00112233445566zz:" + hash})
        EXPECT_FALSE(ParsePasswordHash(line)) << line.toStdString();
    // The same shape with nothing spoiled is accepted, so the refusals above come from the spoiled
    // part and not from the made-up hash.
    EXPECT_TRUE(ParsePasswordHash("pbkdf2-sha256:2000:0011223344556677:" + hash));
}

// ---- a seat's link -----------------------------------------------------------

StationSeat Seat(const QString& name) {
    StationSeat seat;
    seat.Name = name;
    seat.Address = QStringLiteral("10.0.0.9");
    return seat;
}

// Only records what the link asks for and answers nothing. The test plays the seat itself by
// calling OnOpened, OnText and OnClosed, so the order and time of events are wholly in its hands.
struct ScriptedChannel : SeatChannel {
    int Opens = 0;
    int Drops = 0;
    std::vector<QByteArray> Sent;
    void Open(const StationSeat&) override { ++Opens; }
    void SendText(const QByteArray& utf8) override { Sent.push_back(utf8); }
    void Drop() override { ++Drops; }
};

// Both are fixed so that the expected HMAC below can be a constant. The nonce's 64 hex digits
// stand for 32 bytes; a change to either value needs a newly computed HMAC.
const QByteArray kToken = "venue-secret-0123456789abcdef";
const QByteArray kNonce = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct LinkFixture : ::testing::Test {
    // Declared before the link that refers to it, so it is built first and destroyed last.
    ScriptedChannel channel;
    SeatLink link{Seat("A1"), kToken, channel};
    int changes = 0;
    std::int64_t now = 0;
    void SetUp() override {
        link.Changed = [this] { ++changes; };
    }
    QByteArray State(const char* activity) {
        return Text({{"type", "state"}, {"seat", "A1"}, {"activity", activity}});
    }
    // The shortest way to a live link, in the order it needs: Poll opens the channel, the
    // challenge is answered once it is open, and the first state proves that the answer was
    // accepted.
    void Connect() {
        link.Poll(now);
        link.OnOpened(now);
        link.OnText(Text({{"type", "challenge"}, {"nonce", QString::fromLatin1(kNonce)}}), now);
        link.OnText(State("idle"), now);
    }
};

TEST_F(LinkFixture, AnswersTheChallengeWithTheHmacAndGoesLiveOnTheFirstState) {
    link.Poll(now);
    EXPECT_EQ(channel.Opens, 1);
    EXPECT_EQ(link.Reach(), SeatReach::Connecting);
    link.OnOpened(now);
    link.OnText(Text({{"type", "challenge"}, {"nonce", QString::fromLatin1(kNonce)}}), now);
    ASSERT_EQ(channel.Sent.size(), 1u);
    // HMAC-SHA256 over the nonce's 32 bytes, keyed with the token, as Python's
    // hmac module computes it.
    EXPECT_EQ(Json(channel.Sent[0]),
              (QJsonObject{
                  {"type", "auth"},
                  {"hmac", "57344a5efec3c47d08b128e5dd43ff50e8da812c7f823ac250b473fa65db13bd"}}));
    // The answer is sent but not yet accepted. Until a state arrives a command is turned down, and
    // the false result tells the caller that it did not go out.
    EXPECT_FALSE(link.SendCommand({{"type", "command"}, {"command", "fall"}}));
    link.OnText(State("ready"), now);
    EXPECT_EQ(link.Reach(), SeatReach::Live);
    EXPECT_EQ(link.State().value("activity").toString(), "ready");
    EXPECT_TRUE(link.SendCommand({{"type", "command"}, {"command", "fall"}}));
    EXPECT_EQ(Json(channel.Sent.back()).value("command").toString(), "fall");
}

TEST_F(LinkFixture, TellsOnlyStatesThatChanged) {
    Connect();
    const int afterConnect = changes;
    // The same state a second later is the seat's regular repeat and no news. Without this filter
    // each seat would make the pages redraw every second.
    link.OnText(State("idle"), now += 1000);
    EXPECT_EQ(changes, afterConnect);
    link.OnText(State("rising"), now += 100);
    EXPECT_EQ(changes, afterConnect + 1);
}

TEST_F(LinkFixture, ASilentSeatIsUnreachableWithinThreeSecondsAndRetriedWithinOne) {
    Connect();
    now = 900;
    link.OnText(State("ready"), now);
    // Silence is counted from the last text, at 900, not from the connection. One millisecond
    // before the limit the link is still live; at the limit it is not.
    link.Poll(now + SeatLink::kSilenceMs - 1);
    EXPECT_EQ(link.Reach(), SeatReach::Live);
    now += SeatLink::kSilenceMs;
    link.Poll(now);
    EXPECT_EQ(link.Reach(), SeatReach::Unreachable);
    EXPECT_EQ(link.Reason(), "silent");
    EXPECT_EQ(channel.Drops, 1);
    link.OnClosed("aborted", now); // the drop's own close changes nothing
    EXPECT_EQ(link.Reason(), "silent");
    // Retries back off but never wait longer than a second.
    std::vector<std::int64_t> opens;
    int seen = channel.Opens;
    // Twelve seconds of virtual time in steps of 10 ms, with each attempt refused at once, so the
    // gaps between the opens are the link's own waits.
    for (std::int64_t t = now; t < now + 12000; t += 10) {
        link.Poll(t);
        if (channel.Opens != seen) {
            seen = channel.Opens;
            opens.push_back(t);
            link.OnClosed("connection refused", t);
        }
    }
    // Without enough attempts the loop below would check little or nothing and still pass.
    ASSERT_GE(opens.size(), 5u);
    std::int64_t last = now;
    for (const auto t : opens) {
        // The extra 10 ms is one step of the loop: a retry that falls due between two polls is
        // seen only at the next.
        EXPECT_LE(t - last, SeatLink::kLongestRetryMs + 10);
        last = t;
    }
    // Back after a loss, the first retry is quick again.
    link.Poll(last + 2000);
    link.OnOpened(last + 2000);
    link.OnText(Text({{"type", "challenge"}, {"nonce", QString::fromLatin1(kNonce)}}), last + 2000);
    link.OnText(State("idle"), last + 2000);
    EXPECT_EQ(link.Reach(), SeatReach::Live);
    link.OnClosed("connection closed", last + 2100);
    EXPECT_EQ(link.Reach(), SeatReach::Unreachable);
    const int before = channel.Opens;
    // The failures before had stretched the wait. A live state resets it, so a single loss costs
    // only the first short delay.
    link.Poll(last + 2100 + SeatLink::kFirstRetryMs);
    EXPECT_EQ(channel.Opens, before + 1);
}

TEST_F(LinkFixture, AHandshakeThatStallsOrIsRefusedEndsInAReason) {
    link.Poll(now);
    link.OnOpened(now);
    // The channel is open but no challenge came. An open connection alone does not count as a seat
    // that answers.
    link.Poll(now + SeatLink::kHandshakeMs);
    EXPECT_EQ(link.Reach(), SeatReach::Unreachable);
    EXPECT_EQ(link.Reason(), "no answer");

    now += 5000;
    link.Poll(now);
    link.OnOpened(now);
    link.OnText(Text({{"type", "challenge"}, {"nonce", QString::fromLatin1(kNonce)}}), now);
    link.OnText(Text({{"type", "error"},
                      {"error", "auth-failed"},
                      {"detail", "wrong answer to the challenge"}}),
                now);
    EXPECT_EQ(link.Reason(), "refused: auth-failed: wrong answer to the challenge");
    // Refused, it asks again in ten seconds, not every second.
    const int opens = channel.Opens;
    // A refusal waits longer than a lost connection, since the same token would be refused again.
    // The two polls pin the limit from both sides.
    link.Poll(now + SeatLink::kRefusedRetryMs - 1);
    EXPECT_EQ(channel.Opens, opens);
    link.Poll(now + SeatLink::kRefusedRetryMs);
    EXPECT_EQ(channel.Opens, opens + 1);
    now += SeatLink::kRefusedRetryMs;
    // Ends the attempt just opened, so the loop below starts from a closed link.
    link.OnClosed("closed", now);

    // A nonce of one byte instead of 32, text that is no JSON, and a state before any challenge.
    // The last matters most: a seat that skips the challenge must not go live.
    for (const QByteArray& bad : std::vector<QByteArray>{
             "{\"type\":\"challenge\",\"nonce\":\"00\"}", "not json", "{\"type\":\"state\"}"}) {
        // Longer than the usual retry wait, so the next Poll does open.
        now += 5000;
        const int before = channel.Opens;
        const int drops = channel.Drops;
        link.Poll(now);
        ASSERT_EQ(channel.Opens, before + 1);
        link.OnOpened(now);
        link.OnText(bad, now);
        EXPECT_EQ(link.Reach(), SeatReach::Unreachable) << bad.toStdString();
        EXPECT_EQ(channel.Drops, drops + 1) << bad.toStdString(); // the station hangs up
    }
}

TEST_F(LinkFixture, ADisabledSeatNeverConnects) {
    link.Disable("token file t holds fewer than 128 bits");
    // Ten seconds would be enough for any retry, yet nothing opens. Polling a disabled link is
    // harmless, so the caller need not treat it apart.
    link.Poll(now += 10000);
    EXPECT_EQ(channel.Opens, 0);
    EXPECT_EQ(link.Reach(), SeatReach::Unreachable);
    EXPECT_EQ(LookOf(link.Reach(), {}).Colour, "red");
}

// ---- the tiles ----------------------------------------------------------------

TEST(TileLook, AColourAnyoneReadsAtAGlance) {
    // A state with no fault in it. Each case replaces one key, so the colour can be put down to
    // that key alone.
    const QJsonObject fine{{"link", "ok"}, {"estop", false}, {"interlocks", QJsonObject{}}};
    const auto with = [&](const char* key, const QJsonValue& v) {
        QJsonObject s = fine;
        s.insert(QLatin1String(key), v);
        return s;
    };
    // An activity the station does not know is amber and shown by its own name, so a newer seat is
    // neither taken for ready nor hidden. An interlock without a translation likewise shows its
    // key, as door does, while restraint has a Chinese name. With the module down the tile is red
    // even though the door reads closed.
    const struct {
        SeatReach Reach;
        QJsonObject State;
        const char* Colour;
        const char* Status;
    } cases[] = {
        {SeatReach::Unreachable, {}, "red", "无法连接"},
        {SeatReach::Connecting, {}, "grey", "正在连接"},
        {SeatReach::Live, with("activity", "idle"), "grey", "未准备"},
        {SeatReach::Live, with("activity", "ready"), "green", "已就绪"},
        {SeatReach::Live, with("activity", "game"), "green", "游戏运动中"},
        {SeatReach::Live, with("activity", "preparing"), "amber", "正在中位准备"},
        {SeatReach::Live, with("activity", "parked"), "amber", "游戏无信号，停在中位"},
        {SeatReach::Live, with("activity", "lowering"), "amber", "正在回到低位"},
        {SeatReach::Live, with("activity", "something-new"), "amber", "something-new"},
        {SeatReach::Live, with("estop", true), "red", "急停"},
        {SeatReach::Live, with("link", "no-carrier"), "red", "控制器连接故障"},
        {SeatReach::Live, with("link", "not-yet"), "amber", "等待发送"},
        {SeatReach::Live, with("interlocks", QJsonObject{{"door", "open"}, {"module", "up"}}),
         "red", "联锁断开：door"},
        {SeatReach::Live,
         with("interlocks",
              QJsonObject{{"gate", "closed"}, {"restraint", "open"}, {"module", "up"}}),
         "red", "联锁断开：安全带"},
        {SeatReach::Live, with("interlocks", QJsonObject{{"door", "closed"}, {"module", "down"}}),
         "red", "联锁模块离线"},
    };
    for (const auto& c : cases) {
        QJsonObject state = c.State;
        // A running game would be green by itself. Filling it in shows that the emergency stop,
        // the link and the interlocks each outrank it.
        if (c.Reach == SeatReach::Live && !state.contains("activity"))
            state.insert("activity", "game");
        const TileLook look = LookOf(c.Reach, state);
        EXPECT_EQ(look.Colour, c.Colour) << Text(state).toStdString();
        EXPECT_EQ(look.Status, QString::fromUtf8(c.Status)) << Text(state).toStdString();
    }
    // An emergency stop outranks a game that still runs.
    EXPECT_EQ(LookOf(SeatReach::Live, with("estop", true)).Colour, "red");
}

// ---- the page's messages ---------------------------------------------------

struct HubFixture : ::testing::Test {
    // The links refer to these channels and the hub to the links, so the declaration order counts:
    // members are destroyed in reverse, the hub before the links and the links before the
    // channels. The index here is also the seat number in the pages' messages.
    ScriptedChannel channels[3];
    std::vector<std::unique_ptr<SeatLink>> links;
    std::unique_ptr<StationHub> hub;
    std::map<StationHub::PageId, std::vector<QJsonObject>> pages;
    QStringList tickets{"good"};

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("S%1").arg(i);
            links.push_back(std::make_unique<SeatLink>(Seat(name), kToken, channels[i]));
        }
        hub = std::make_unique<StationHub>(
            std::vector<SeatLink*>{links[0].get(), links[1].get(), links[2].get()});
        hub->SendToPage = [this](StationHub::PageId id, const QByteArray& t) {
            pages[id].push_back(Json(t));
        };
        // removeOne is true only if the ticket was there, and takes it away, so a second use
        // fails.
        hub->TakeTicket = [this](const QString& t) { return tickets.removeOne(t); };
        // Seats 0 and 1 live, seat 2 never answers.
        for (int i = 0; i < 2; ++i) {
            // After these steps seats 0 and 1 have each been sent exactly one text, the answer to
            // the challenge. The counts in the tests start from that.
            links[i]->Poll(0);
            links[i]->OnOpened(0);
            links[i]->OnText(Text({{"type", "challenge"}, {"nonce", QString::fromLatin1(kNonce)}}),
                             0);
            links[i]->OnText(Text({{"type", "state"}, {"activity", "game"}, {"link", "ok"}}), 0);
        }
    }
    void Say(StationHub::PageId page, const QJsonObject& m) {
        hub->PageText(page, Text(m), "10.0.0.50");
    }
    // Needs a page that has been sent something: back() on an empty list is undefined.
    QJsonObject Last(StationHub::PageId page) { return pages[page].back(); }
};

TEST_F(HubFixture, APageSeesNothingAndSendsNothingBeforeItsTicket) {
    hub->PageOpened(1);
    Say(1, {{"type", "stop-all"}});
    EXPECT_EQ(Last(1).value("reason").toString(), "not logged in");
    Say(1, {{"type", "hello"}, {"ticket", "forged"}});
    EXPECT_EQ(Last(1).value("reason").toString(), "not logged in");
    EXPECT_EQ(channels[0].Sent.size(), 1u); // the auth message only
    EXPECT_EQ(channels[1].Sent.size(), 1u);
    EXPECT_FALSE(hub->Admitted(1));

    // The page that was turned away twice may still log in; a wrong ticket does not use up the
    // connection.
    Say(1, {{"type", "hello"}, {"ticket", "good"}});
    EXPECT_TRUE(hub->Admitted(1));
    const QJsonArray seats = Last(1).value("seats").toArray();
    ASSERT_EQ(seats.size(), 3);
    EXPECT_EQ(seats[0].toObject().value("colour").toString(), "green");
    EXPECT_EQ(seats[2].toObject().value("reach").toString(), "connecting");
    // Seat 2 has its tile from the start, with a null state until one arrives, so the page can
    // tell no news from an empty state.
    EXPECT_TRUE(seats[2].toObject().value("state").isNull());
    // A ticket opens one channel only.
    hub->PageOpened(2);
    Say(2, {{"type", "hello"}, {"ticket", "good"}});
    EXPECT_FALSE(hub->Admitted(2));
}

TEST_F(HubFixture, ASeatsChangeAndItsResultsReachEveryAdmittedPage) {
    hub->PageOpened(1);
    hub->PageOpened(2);
    Say(1, {{"type", "hello"}, {"ticket", "good"}});
    // Page 2 is open but never says hello, so its count must stay where it is.
    const auto before2 = pages[2].size();
    links[1]->OnText(Text({{"type", "state"}, {"activity", "lowering"}, {"link", "ok"}}), 10);
    EXPECT_EQ(Last(1).value("type").toString(), "tile");
    EXPECT_EQ(Last(1).value("tile").toObject().value("index").toInt(), 1);
    EXPECT_EQ(Last(1).value("tile").toObject().value("colour").toString(), "amber");
    EXPECT_EQ(pages[2].size(), before2); // not admitted
    links[1]->OnText(Text({{"type", "result"}, {"command", "fall"}, {"ok", true}}), 20);
    // The result passes through as the seat gave it, with the seat's index added, because the seat
    // does not know its number at the station.
    EXPECT_EQ(Last(1),
              (QJsonObject{{"type", "result"}, {"command", "fall"}, {"ok", true}, {"seat", 1}}));
}

TEST_F(HubFixture, CommandsGoToTheirSeatWithTheirArgumentsOnly) {
    hub->PageOpened(1);
    Say(1, {{"type", "hello"}, {"ticket", "good"}});
    Say(1, {{"type", "command"},
            {"seat", 1},
            {"command", "ride-timer"},
            {"minutes", 15},
            {"extra", "x"}});
    // The message is built anew from what the command takes: the seat number served to find the
    // link, and the unknown key is dropped, so a page cannot slip further fields through to a
    // seat.
    EXPECT_EQ(Json(channels[1].Sent.back()),
              (QJsonObject{{"type", "command"}, {"command", "ride-timer"}, {"minutes", 15}}));
    Say(1, {{"type", "command"}, {"seat", 0}, {"command", "intensity"}, {"percent", 60}});
    EXPECT_EQ(Json(channels[0].Sent.back()).value("percent").toInt(), 60);

    // A seat number out of range, one given as text and one left out are all no such seat: "1" is
    // not turned into 1. Seat 2 exists but is not live, so its reason is the tile's status text.
    const struct {
        QJsonObject Message;
        const char* Reason;
    } refused[] = {
        {{{"type", "command"}, {"seat", 7}, {"command", "fall"}}, "no such seat"},
        {{{"type", "command"}, {"seat", "1"}, {"command", "fall"}}, "no such seat"},
        {{{"type", "command"}, {"command", "fall"}}, "no such seat"},
        {{{"type", "command"}, {"seat", 0}, {"command", "self-destruct"}}, "unknown command"},
        {{{"type", "command"}, {"seat", 2}, {"command", "fall"}}, "无法连接"},
    };
    const auto sent0 = channels[0].Sent.size();
    for (const auto& r : refused) {
        Say(1, r.Message);
        // The default is true, so an answer that lacks ok fails here instead of passing for a
        // refusal.
        EXPECT_FALSE(Last(1).value("ok").toBool(true));
        EXPECT_EQ(Last(1).value("reason").toString(), QString::fromUtf8(r.Reason))
            << Text(r.Message).toStdString();
    }
    EXPECT_EQ(channels[0].Sent.size(), sent0);
    // Not even a challenge answer: nothing was ever sent to seat 2.
    EXPECT_EQ(channels[2].Sent.size(), 0u);
}

TEST_F(HubFixture, StopAllFallsEveryLiveSeatAndNamesTheOthers) {
    hub->PageOpened(1);
    Say(1, {{"type", "hello"}, {"ticket", "good"}});
    Say(1, {{"type", "stop-all"}});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Json(channels[i].Sent.back()),
                  (QJsonObject{{"type", "command"}, {"command", "fall"}}));
    // The seat that could not be reached is given by name, not by index, so that someone can go to
    // it. The live seats have already been told to fall by then; one missing seat does not hold up
    // the others.
    EXPECT_EQ(Last(1), (QJsonObject{{"type", "stop-all"}, {"unreachable", QJsonArray{"S2"}}}));
}

TEST_F(HubFixture, WhatIsNotThePagesMessageIsAnsweredAndChangesNothing) {
    hub->PageOpened(1);
    Say(1, {{"type", "hello"}, {"ticket", "good"}});
    const auto sent = channels[0].Sent.size();
    // Cut-off JSON, JSON that is no object, a type nobody knows, and a message that would be a
    // valid stop-all but for its length. The last must not reach the seats, which the count at the
    // end confirms.
    const struct {
        QByteArray Text;
        const char* Reason;
    } cases[] = {
        {"{\"type\":\"stop-all\"", "malformed message"},
        {"[1,2]", "malformed message"},
        {"{\"type\":\"reboot\"}", "unknown type"},
        {"{\"type\":\"stop-all\",\"pad\":\"" + QByteArray(5000, 'x') + "\"}", "message too large"},
    };
    for (const auto& c : cases) {
        // Goes round Say, which can only send well-formed objects.
        hub->PageText(1, c.Text, "10.0.0.50");
        EXPECT_EQ(Last(1).value("reason").toString(), c.Reason) << c.Text.left(40).toStdString();
    }
    EXPECT_EQ(channels[0].Sent.size(), sent);
}

// ---- logins ---------------------------------------------------------------------

struct SessionsFixture : ::testing::Test {
    // The hash line is made and parsed on the spot, as if read from the password file. The parser
    // refuses 999 rounds, so going lower than 1000 here would leave nothing to dereference.
    WebSessions sessions{*ParsePasswordHash(HashPassword(QStringLiteral("right password"), 1000))};
    QByteArray Cookie(const QByteArray& token) {
        // Puts other cookies before and after, so the token has to be found by its name and cut
        // off at the semicolon.
        return "other=1; kestrel_station=" + token + "; x=y";
    }
};

TEST_F(SessionsFixture, ALoginGivesASessionThatOpensTheChannelOnceThroughATicket) {
    QByteArray token;
    EXPECT_EQ(sessions.TryLogin("wrong", "10.0.0.50", 0, token), WebSessions::Login::Refused);
    EXPECT_TRUE(token.isEmpty());
    EXPECT_FALSE(sessions.Valid(Cookie("guess"), 0));
    ASSERT_EQ(sessions.TryLogin("right password", "10.0.0.50", 0, token),
              WebSessions::Login::Accepted);
    EXPECT_EQ(token.size(), 64);
    EXPECT_TRUE(sessions.Valid(Cookie(token), 1000));
    // One character short of the token: the whole must match, not a beginning.
    EXPECT_FALSE(sessions.Valid("kestrel_station=" + token.left(63), 1000));
    // The end is exclusive: at exactly kSessionMs the session is over. Time is passed in by the
    // caller, so no test has to wait for it.
    EXPECT_FALSE(sessions.Valid(Cookie(token), WebSessions::kSessionMs));

    const QByteArray ticket = sessions.NewTicket(0);
    EXPECT_TRUE(sessions.TakeTicket(ticket, 100));
    EXPECT_FALSE(sessions.TakeTicket(ticket, 100));
    const QByteArray late = sessions.NewTicket(0);
    // This ticket was never used; age alone spoils it, again at exactly the limit.
    EXPECT_FALSE(sessions.TakeTicket(late, WebSessions::kTicketMs));
    EXPECT_FALSE(sessions.TakeTicket("", 0));

    sessions.Logout(Cookie(token));
    EXPECT_FALSE(sessions.Valid(Cookie(token), 0));
}

TEST_F(SessionsFixture, FiveWrongPasswordsLockTheAddressOutForAMinute) {
    QByteArray token;
    // One failure fewer than the limit, so these are plain refusals. With a limit of five they are
    // the attempts at times 1 to 4.
    for (int i = 1; i < WebSessions::kFailuresBeforeLockout; ++i)
        EXPECT_EQ(sessions.TryLogin("wrong", "10.0.0.50", i, token), WebSessions::Login::Refused);
    // The failure that reaches the limit already reports the lockout, at time 10, and the minute
    // counts from here.
    EXPECT_EQ(sessions.TryLogin("wrong", "10.0.0.50", 10, token), WebSessions::Login::LockedOut);
    // Even the right password waits out the minute; another address does not.
    EXPECT_EQ(sessions.TryLogin("right password", "10.0.0.50", 20, token),
              WebSessions::Login::LockedOut);
    // Failures are kept for each address, so one locked-out place does not keep the others from
    // the station.
    EXPECT_EQ(sessions.TryLogin("right password", "10.0.0.51", 20, token),
              WebSessions::Login::Accepted);
    // Counted from 10, not from the attempt at 20: trying during the lockout does not lengthen it.
    EXPECT_EQ(sessions.TryLogin("right password", "10.0.0.50", 10 + WebSessions::kLockoutMs, token),
              WebSessions::Login::Accepted);
}

} // namespace
} // namespace kestrel
