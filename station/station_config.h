#pragma once
// station.ini: the station's own address and password file, and one section
// per seat, in the order the tiles are shown.
//
//   [Station]
//   ListenAddress=192.168.1.20     the page's address (required)
//   Port=8480                      the page; SocketPort (default Port + 1)
//                                  carries the page's live channel
//   PasswordFile=station.password  the hash --set-password writes
//   CertificateFile=, KeyFile=     TLS for the page and its channel (PEM)
//   [Seat A1]                      any other section is a seat
//   Name=A1                        default: the section's name
//   Address=192.168.1.31           the seat PC's [REMOTE] ListenAddress
//   Port=8420
//   TokenFile=venue.token          the venue's secret, first line
//   Tls=1                          wss://; CertificateFile is the seat's
//   CertificateFile=a1.pem         certificate to trust (PEM)
//
// Relative file names are taken from station.ini's folder.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kestrel {

struct StationSeat {
    QString Name;
    QString Address;
    quint16 Port = 8420;
    QString TokenFile;
    bool Tls = false;
    QString CertificateFile;
};

struct StationConfig {
    QString ListenAddress;
    quint16 Port = 8480;
    quint16 SocketPort = 8481;
    QString PasswordFile;
    QString CertificateFile; // with KeyFile: https:// and wss:// for the page
    QString KeyFile;
    std::vector<StationSeat> Seats;
};

inline constexpr int kMaxStationSeats = 64;

// The settings and every problem that keeps the station from starting, one
// sentence each; the settings are usable only when the list is empty.
struct StationConfigResult {
    StationConfig Config;
    QStringList Errors;
};

// Reads the file's bytes; `folder` resolves relative file names.
StationConfigResult ParseStationConfig(const QByteArray& file, const QString& folder);

// The first line of a token file, as the seat keys its HMAC with it; empty
// with the reason set when the file cannot serve (missing, shorter than 128
// bits, readable by others where the system tells).
QByteArray ReadSeatToken(const QString& path, QString& reason);

} // namespace kestrel
