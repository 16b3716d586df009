/*
 * Turns the bytes of a station.ini into a StationConfig plus a list of problems, and reads the
 * token file that a seat names. The parser works in two passes: it first gathers the sections with
 * their keys in file order, then gives each section its meaning as the station's own or as a seat.
 * Defaults and checks that span several keys come last, since keys may stand in any order. A
 * problem is noted and the parse goes on, so one run reports them together.
 */
#include "station/station_config.h"

#include "core/ini_reader.h"
#include "service/token_file.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <string_view>

namespace kestrel {

namespace {

// The length is passed with the pointer, so decoding does not depend on a terminating zero. The
// result is a copy and may outlive the file's bytes that the view points into.
QString Text(std::string_view v) {
    return QString::fromUtf8(IniUnquote(v).data(), static_cast<qsizetype>(IniUnquote(v).size()));
}

// A port written as plain decimal 1..65535; anything else is the installer's
// mistake, told rather than wrapped.
bool ReadPort(const QString& text, quint16& port) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // The range is checked before the cast to 16 bits: 65537 would otherwise turn into port 1. On
    // failure port is left alone, so the caller's default stays in place.
    if (!ok || value == 0 || value > 65535) return false;
    port = static_cast<quint16>(value);
    return true;
}

// Takes 1 or 0, and true or false in any case. Other words, "yes" among them, return false and
// leave the switch as it was.
bool ReadSwitch(const QString& text, bool& on) {
    if (text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        on = true;
    else if (text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        on = false;
    else
        return false;
    return true;
}

// Parses a literal address and looks up no host name. The protocol test turns down IPv6 such as
// ::1, which setAddress accepts.
bool IsIpv4(const QString& text) {
    QHostAddress a;
    return a.setAddress(text) && a.protocol() == QAbstractSocket::IPv4Protocol;
}

// An empty name stays empty, because joined to the folder it would become the folder itself and
// the later isEmpty checks would take it for a file that was set. With folder /etc/kestrel,
// "../a.pem" becomes /etc/a.pem; an absolute name is only tidied.
QString Resolve(const QString& folder, const QString& name) {
    if (name.isEmpty()) return name;
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

// Keys keep their file order and their duplicates; as they are applied one after another, the last
// value of a repeated key wins.
struct Section {
    QString Written;
    std::vector<std::pair<QString, QString>> Keys;
};

} // namespace

StationConfigResult ParseStationConfig(const QByteArray& file, const QString& folder) {
    StationConfigResult result;
    std::vector<Section> sections;
    const std::string_view bytes(file.constData(), static_cast<std::size_t>(file.size()));
    IniLineCursor cursor(bytes);
    IniLine line;
    while (cursor.Next(line)) {
        if (line.Kind == IniLine::Kind::Section) {
            sections.push_back({Text(line.Section).trimmed(), {}});
        } else if (line.Kind == IniLine::Kind::Key && !sections.empty()) {
            // Goes to the section opened last. A key above the first section has no owner and is
            // dropped without an error.
            sections.back().Keys.emplace_back(Text(line.Key), Text(line.Value));
        }
    }

    auto& config = result.Config;
    bool sawStation = false;
    bool socketPortSet = false;
    QStringList seen;
    for (const Section& s : sections) {
        const bool station = IniSameSection(s.Written.toStdString(), "Station");
        if (station && sawStation)
            continue; // the reader's rule: the first section of a name counts
        const auto where = QStringLiteral("[%1] ").arg(s.Written);
        StationSeat seat;
        // The section's name stands unless a Name key replaces it, so two seat sections written
        // alike need different Name keys to pass the check for taken names.
        seat.Name = s.Written;
        bool hasAddress = false;
        bool hasToken = false;
        for (const auto& entry : s.Keys) {
            const QString& key = entry.first;
            const QString& value = entry.second;
            const auto is = [&key](const char* name) {
                return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
            };
            if (station) {
                if (is("ListenAddress")) {
                    config.ListenAddress = value;
                    if (!IsIpv4(value))
                        result.Errors << where + QStringLiteral("ListenAddress \"%1\" is not an "
                                                                "IPv4 address")
                                                     .arg(value);
                } else if (is("Port")) {
                    if (!ReadPort(value, config.Port))
                        result.Errors
                            << where + QStringLiteral("Port \"%1\" is not 1..65535").arg(value);
                } else if (is("SocketPort")) {
                    // Set even when the value turns out bad, so a faulty SocketPort is reported
                    // for itself and not replaced by the Port + 1 default.
                    socketPortSet = true;
                    if (!ReadPort(value, config.SocketPort))
                        result.Errors
                            << where +
                                   QStringLiteral("SocketPort \"%1\" is not 1..65535").arg(value);
                } else if (is("PasswordFile")) {
                    config.PasswordFile = Resolve(folder, value);
                } else if (is("CertificateFile")) {
                    config.CertificateFile = Resolve(folder, value);
                } else if (is("KeyFile")) {
                    config.KeyFile = Resolve(folder, value);
                } else {
                    result.Errors << where + QStringLiteral("unknown key %1").arg(key);
                }
                // Keeps the station's keys out of the seat branch below, where Port and
                // CertificateFile mean the seat's own.
                continue;
            }
            if (is("Name")) {
                seat.Name = value;
            } else if (is("Address")) {
                // Notes that the key is there, not that it is valid: a bad address gives one
                // error, not a second one about a missing Address.
                hasAddress = true;
                seat.Address = value;
                if (!IsIpv4(value))
                    result.Errors << where + QStringLiteral("Address \"%1\" is not an IPv4 address")
                                                 .arg(value);
            } else if (is("Port")) {
                if (!ReadPort(value, seat.Port))
                    result.Errors << where +
                                         QStringLiteral("Port \"%1\" is not 1..65535").arg(value);
            } else if (is("TokenFile")) {
                // An empty TokenFile counts as missing, so it is reported once the section's keys
                // are through.
                hasToken = !value.isEmpty();
                seat.TokenFile = Resolve(folder, value);
            } else if (is("Tls")) {
                if (!ReadSwitch(value, seat.Tls))
                    result.Errors << where + QStringLiteral("Tls \"%1\" is not 0 or 1").arg(value);
            } else if (is("CertificateFile")) {
                seat.CertificateFile = Resolve(folder, value);
            } else {
                result.Errors << where + QStringLiteral("unknown key %1").arg(key);
            }
        }
        if (station) {
            sawStation = true;
            continue;
        }
        if (!hasAddress) result.Errors << where + QStringLiteral("has no Address");
        if (!hasToken) result.Errors << where + QStringLiteral("has no TokenFile");
        if (seat.Name.isEmpty()) result.Errors << where + QStringLiteral("has an empty Name");
        if (seen.contains(seat.Name))
            result.Errors
                << where + QStringLiteral("Name \"%1\" is taken by an earlier seat").arg(seat.Name);
        if (!seat.Tls && !seat.CertificateFile.isEmpty())
            result.Errors << where + QStringLiteral("CertificateFile is set but Tls is 0");
        seen << seat.Name;
        // A seat with errors is added too, so the seat count below covers it.
        config.Seats.push_back(seat);
    }
    if (!sawStation || config.ListenAddress.isEmpty())
        result.Errors << QStringLiteral("[Station] ListenAddress is required");
    // Done whatever errors were found, so --set-password has a file to write while other settings
    // are still incomplete.
    if (config.PasswordFile.isEmpty())
        config.PasswordFile = Resolve(folder, QStringLiteral("station.password"));
    if (!socketPortSet) {
        // Port 9000 gives SocketPort 9001, but 65535 + 1 would wrap to 0 in 16 bits, so that case
        // is an error.
        if (config.Port == 65535)
            result.Errors << QStringLiteral("[Station] Port 65535 leaves no SocketPort after it");
        else
            config.SocketPort = static_cast<quint16>(config.Port + 1);
    }
    // True when exactly one of the two is set; both empty means no TLS, both set means TLS.
    if (config.CertificateFile.isEmpty() != config.KeyFile.isEmpty())
        result.Errors << QStringLiteral("[Station] CertificateFile and KeyFile go together");
    if (config.SocketPort == config.Port)
        result.Errors << QStringLiteral("[Station] SocketPort is the same as Port");
    if (config.Seats.empty())
        result.Errors << QStringLiteral("no seat: add a [Seat ...] section per seat");
    if (config.Seats.size() > static_cast<std::size_t>(kMaxStationSeats))
        result.Errors << QStringLiteral("%1 seats: at most %2")
                             .arg(config.Seats.size())
                             .arg(kMaxStationSeats);
    return result;
}

QByteArray ReadSeatToken(const QString& path, QString& reason) {
    // The seats' own check: the same file is read the same way on both ends.
    const TokenFile token = ReadTokenFile(path.toStdString());
    if (!token.Ok) {
        // Written only on failure; callers tell failure by the empty return value.
        reason = QString::fromStdString(token.Problem);
        return {};
    }
    return QByteArray::fromStdString(token.Key);
}

} // namespace kestrel
