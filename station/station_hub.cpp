/*
 * Stands between the attendant's pages and the seats' links. A page is registered unadmitted,
 * shows a ticket in a hello message, receives every tile at once, and from then on gets each tile
 * change and command result by broadcast. Its commands are checked here and handed to the link at
 * the given index, while a stop for all goes to each link in turn. The position in links_ is a
 * seat's number in both directions, so that order has to stay fixed while pages are open.
 */
#include "station/station_hub.h"

#include "service/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kestrel {

namespace {

// For literals holding Chinese text: read as Latin-1 they would come out garbled.
QString Str(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The page's own messages are small; anything larger is not the page's.
constexpr qsizetype kMaxPageMessage = 4096;

// Key is matched against the seat's activity word. Colour is plain ASCII, while Status is UTF-8
// and has to go through Str.
struct ActivityLook {
    const char* Key;
    const char* Colour;
    const char* Status;
};

// The seat-state panel's activities as a tile shows them.
constexpr ActivityLook kActivities[] = {
    {"idle", "grey", "未准备"},
    {"preparing", "amber", "正在中位准备"},
    {"ready", "green", "已就绪"},
    {"game", "green", "游戏运动中"},
    {"parked", "amber", "游戏无信号，停在中位"},
    {"rising", "amber", "正在升到高位"},
    {"lowering", "amber", "正在回到低位"},
    {"falling-after-unclean-end", "red", "异常退出后正在下降"},
    {"self-test", "amber", "自测中"},
    {"estop", "red", "急停"},
    {"stroke-refused", "red", "行程设置错误"},
};

// The seats' interlock inputs in the attendant's words.
QString InterlockWords(const QString& key) {
    if (key == QLatin1String("restraint")) return Str("安全带");
    if (key == QLatin1String("gate")) return Str("门");
    if (key == QLatin1String("occupancy")) return Str("座椅感应");
    if (key == QLatin1String("local_stop")) return Str("本地急停");
    // An input without words of its own is shown by its key, so an open interlock still has a name
    // on the tile.
    return key;
}

// The commands a page may send. Command refuses others before they reach a link, so a new seat
// command has to be added here as well. The set is built once, on the first call.
const QSet<QString>& PageCommands() {
    static const QSet<QString> commands{
        QStringLiteral("fall"),      QStringLiteral("estop"),     QStringLiteral("estop-release"),
        QStringLiteral("stop-game"), QStringLiteral("intensity"), QStringLiteral("ride-timer"),
        QStringLiteral("prepare"),   QStringLiteral("rise"),      QStringLiteral("start-game")};
    return commands;
}

} // namespace

// The first match wins, from the most pressing to the least: contact, emergency stop, interlocks,
// controller link, and only then the activity. A seat with estop true and activity "game" is
// therefore red, not green.
TileLook LookOf(SeatReach reach, const QJsonObject& state) {
    if (reach == SeatReach::Unreachable) return {QStringLiteral("red"), Str("无法连接")};
    if (reach == SeatReach::Connecting || state.isEmpty())
        return {QStringLiteral("grey"), Str("正在连接")};
    if (state.value(QLatin1String("estop")).toBool()) return {QStringLiteral("red"), Str("急停")};
    const QJsonObject interlocks = state.value(QLatin1String("interlocks")).toObject();
    // With {"gate":"open","module":"up"} the gate is the first entry that is not closed, so the
    // tile reads 联锁断开：门. A state without interlocks skips the loop.
    for (auto it = interlocks.begin(); it != interlocks.end(); ++it) {
        // The module reports "up" rather than "closed", so it needs its own test; the general one
        // would show a working module as an open interlock.
        if (it.key() == QLatin1String("module")) {
            if (it.value().toString() != QLatin1String("up"))
                return {QStringLiteral("red"), Str("联锁模块离线")};
        } else if (it.value().toString() != QLatin1String("closed")) {
            return {QStringLiteral("red"), Str("联锁断开：") + InterlockWords(it.key())};
        }
    }
    const QString link = state.value(QLatin1String("link")).toString();
    if (link == QLatin1String("not-yet")) return {QStringLiteral("amber"), Str("等待发送")};
    // A missing link field reads as an empty string and lands here too, so a state that does not
    // vouch for the link is shown red.
    if (link != QLatin1String("ok")) return {QStringLiteral("red"), Str("控制器连接故障")};
    const QString activity = state.value(QLatin1String("activity")).toString();
    for (const ActivityLook& a : kActivities)
        if (activity == QLatin1String(a.Key)) return {QString::fromLatin1(a.Colour), Str(a.Status)};
    // An activity newer than this station: something is happening, and
    // the seat's own word for it is shown.
    return {QStringLiteral("amber"), activity};
}

QJsonObject TileJson(int index, const SeatLink& link) {
    const TileLook look = LookOf(link.Reach(), link.State());
    const char* reach = link.Reach() == SeatReach::Live          ? "live"
                        : link.Reach() == SeatReach::Unreachable ? "unreachable"
                                                                 : "connecting";
    QJsonObject tile{{QStringLiteral("index"), index},
                     {QStringLiteral("name"), link.Seat().Name},
                     {QStringLiteral("address"), link.Seat().Address},
                     {QStringLiteral("reach"), QString::fromLatin1(reach)},
                     {QStringLiteral("reason"), link.Reason()},
                     {QStringLiteral("colour"), look.Colour},
                     {QStringLiteral("status"), look.Status}};
    // A lost seat's last state would tell of a seat that may have changed.
    tile.insert(QStringLiteral("state"), link.Reach() == SeatReach::Live
                                             ? QJsonValue(link.State())
                                             : QJsonValue(QJsonValue::Null));
    return tile;
}

// The callbacks hold this hub's address and each link's index, so the hub must not be copied or
// moved once built.
StationHub::StationHub(std::vector<SeatLink*> links) : links_(std::move(links)) {
    for (std::size_t i = 0; i < links_.size(); ++i) {
        const int index = static_cast<int>(i);
        SeatLink* link = links_[i];
        link->Changed = [this, index, link] {
            // The whole tile is sent rather than the difference, so a page can replace what it
            // shows without knowing the earlier state.
            Broadcast(Compact({{QStringLiteral("type"), QStringLiteral("tile")},
                               {QStringLiteral("tile"), TileJson(index, *link)}}));
        };
        link->Result = [this, index](const QJsonObject& result) {
            QJsonObject out = result;
            // A seat's result does not know its place among the others; the index is added so the
            // page can match it to a tile.
            out.insert(QStringLiteral("seat"), index);
            Broadcast(Compact(out));
        };
    }
}

void StationHub::PageOpened(PageId page) {
    // False means the ticket has not been shown yet: Broadcast passes the page over, and PageText
    // accepts nothing but a hello.
    pages_[page] = false;
}

void StationHub::PageClosed(PageId page) {
    pages_.erase(page);
}

std::size_t StationHub::LivePages() const {
    std::size_t n = 0;
    for (const auto& [id, live] : pages_)
        n += live ? 1 : 0;
    return n;
}

bool StationHub::Admitted(PageId page) const {
    const auto it = pages_.find(page);
    // A page that has closed gives the same false as one still waiting with its ticket.
    return it != pages_.end() && it->second;
}

// Does not look at admission, because the errors sent to a page before its hello go through here
// too.
void StationHub::Reply(PageId page, const QJsonObject& message) {
    if (SendToPage) SendToPage(page, Compact(message));
}

void StationHub::Broadcast(const QByteArray& utf8) {
    if (!SendToPage) return;
    for (const auto& [id, live] : pages_)
        if (live) SendToPage(id, utf8);
}

// Handles one frame: size, then JSON, then admission, then type. Text from a page that is not
// registered is dropped without a reply. The from text is only written to the log.
void StationHub::PageText(PageId page, const QByteArray& utf8, const QString& from) {
    const auto it = pages_.find(page);
    if (it == pages_.end()) return;
    const auto error = [&](const char* reason) {
        Reply(page, {{QStringLiteral("type"), QStringLiteral("error")},
                     {QStringLiteral("reason"), QString::fromLatin1(reason)}});
    };
    // Checked before parsing, so an oversized frame costs no JSON work; 4096 bytes still pass,
    // 4097 do not.
    if (utf8.size() > kMaxPageMessage) return error("message too large");
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return error("malformed message");
    const QJsonObject message = doc.object();
    const QString type = message.value(QLatin1String("type")).toString();
    if (!it->second) {
        // The channel opens to nothing until the page shows the ticket its
        // logged-in session was given.
        if (type != QLatin1String("hello") || !TakeTicket ||
            !TakeTicket(message.value(QLatin1String("ticket")).toString()))
            return error("not logged in");
        // Admission comes before the tile list, which gives the page its starting picture; later
        // changes arrive as single tiles.
        it->second = true;
        QJsonArray tiles;
        for (std::size_t i = 0; i < links_.size(); ++i)
            tiles.append(TileJson(static_cast<int>(i), *links_[i]));
        Reply(page, {{QStringLiteral("type"), QStringLiteral("seats")},
                     {QStringLiteral("seats"), tiles}});
        return;
    }
    if (type == QLatin1String("command")) return Command(page, message, from);
    if (type == QLatin1String("stop-all")) {
        const QStringList missed = StopAll(from);
        Reply(page, {{QStringLiteral("type"), QStringLiteral("stop-all")},
                     {QStringLiteral("unreachable"), QJsonArray::fromStringList(missed)}});
        return;
    }
    error("unknown type");
}

void StationHub::Command(PageId page, const QJsonObject& message, const QString& from) {
    const QJsonValue seatValue = message.value(QLatin1String("seat"));
    // The default of -1 covers text, a missing seat and fractions such as 1.5, so the range check
    // refuses them. With three seats, 0 to 2 pass. A refusal repeats this number, so a seat given
    // as "1" is answered with seat -1.
    const int index = seatValue.toInt(-1);
    const QString command = message.value(QLatin1String("command")).toString();
    const auto refuse = [&](const QString& reason) {
        Reply(page, {{QStringLiteral("type"), QStringLiteral("result")},
                     {QStringLiteral("seat"), index},
                     {QStringLiteral("command"), command},
                     {QStringLiteral("ok"), false},
                     {QStringLiteral("reason"), reason}});
    };
    if (!seatValue.isDouble() || index < 0 || index >= static_cast<int>(links_.size()))
        return refuse(QStringLiteral("no such seat"));
    if (!PageCommands().contains(command)) return refuse(QStringLiteral("unknown command"));
    QJsonObject out{{QStringLiteral("type"), QStringLiteral("command")},
                    {QStringLiteral("command"), command}};
    // Only the arguments the seats know go on; the seat checks their values.
    for (const char* key : {"percent", "minutes", "game", "cancel"}) {
        const QJsonValue v = message.value(QLatin1String(key));
        // Undefined means the page left the key out; an explicit null is passed on to the seat.
        if (!v.isUndefined()) out.insert(QLatin1String(key), v);
    }
    SeatLink& link = *links_[static_cast<std::size_t>(index)];
    // The command has matched the known set by now, so the log line holds no free text from the
    // page in its place.
    qCInfo(StationLog).noquote() << "page at" << from << "sends" << command << "to seat"
                                 << PrintableText(link.Seat().Name);
    // Only a failed send is answered here. A seat's own answer comes back through the link's
    // Result callback and goes to every admitted page.
    if (!link.SendCommand(out)) refuse(Str("无法连接"));
}

// A link that cannot send does not end the loop; its seat's name is collected and the next one is
// tried. With five links and two failures the log says 3 of 5 seats and names the two.
QStringList StationHub::StopAll(const QString& from) {
    QStringList missed;
    const QJsonObject fall{{QStringLiteral("type"), QStringLiteral("command")},
                           {QStringLiteral("command"), QStringLiteral("fall")}};
    for (SeatLink* link : links_)
        if (!link->SendCommand(fall)) missed << link->Seat().Name;
    const auto sent = links_.size() - static_cast<std::size_t>(missed.size());
    qCWarning(StationLog).noquote()
        << QStringLiteral("%1 from the page at %2: a fall sent to %3 of %4 seats%5")
               .arg(Str("全部停止"), from)
               .arg(sent)
               .arg(links_.size())
               .arg(missed.isEmpty()
                        ? QString()
                        : QStringLiteral(", unreachable: ") + PrintableText(missed.join(", ")));
    return missed;
}

} // namespace kestrel
