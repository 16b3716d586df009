// kestrel-station: the attendant's page for every seat of a venue.
//   kestrel-station [--config FILE]          serve the page
//   kestrel-station --set-password [--config FILE]
//   kestrel-station --check-config [--config FILE]
#include "net/websocket_endpoint.h"
#include "service/file_locations.h"
#include "service/log_categories.h"
#include "service/termination_signals.h"
#include "station/password_hash.h"
#include "station/seat_client.h"
#include "station/seat_link.h"
#include "station/station_config.h"
#include "station/station_hub.h"
#include "station/web_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

// The handler for a caught signal is connected only near the end of main, so the ways out that
// need no event loop call TerminationSignals::Release first: a bad command line, help, version,
// --set-password and --check-config.
KESTREL_CATCH_TERMINATION_SIGNALS_FROM_THE_START

namespace {

using namespace kestrel;

// Written as UTF-8 whatever the locale; the temporary byte array lives until fputs returns.
void Say(FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
    std::fputc('\n', to);
}

// Looks at the first line only, up to 4096 bytes. An unreadable file and a line that is no hash
// both give nullopt, each with its own reason for the caller to print.
std::optional<PasswordHash> ReadPasswordFile(const QString& path, QString& reason) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("no station password in %1 (set one with kestrel-station "
                                "--set-password): %2")
                     .arg(path, f.errorString());
        return std::nullopt;
    }
    auto hash = ParsePasswordHash(f.readLine(4096));
    if (!hash)
        reason = QStringLiteral("%1 holds no password hash written by --set-password").arg(path);
    return hash;
}

// Prompt and errors go to stderr, so stdout carries only the closing message. Returns the
// process's exit code.
int SetPassword(const StationConfig& config) {
    QTextStream in(stdin);
    std::fputs("New station password: ", stderr);
    // The prompt has no line end, so it is flushed to be sure it shows before the read blocks.
    std::fflush(stderr);
    const QString password = in.readLine();
    // At the end of input readLine gives a null string of size 0, so an empty pipe is refused here
    // and the old hash stays.
    if (password.size() < 8) {
        Say(stderr, QStringLiteral("kestrel-station: the password needs at least 8 characters"));
        return 1;
    }
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failure at
    // one of these steps leaves the old hash. The owner-only permissions are set before the write,
    // so the hash does not lie in a file with wider rights even for a moment.
    QSaveFile out(config.PasswordFile);
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(HashPassword(password) + '\n') < 0 || !out.commit()) {
        Say(stderr, QStringLiteral("kestrel-station: cannot write %1: %2")
                        .arg(config.PasswordFile, out.errorString()));
        return 1;
    }
    Say(stdout, QStringLiteral("The station password's hash is in %1.").arg(config.PasswordFile));
    return 0;
}

// Adds to the parser's errors what only the files can tell: the password hash, the tokens and the
// seats' certificates. It collects everything before printing, and connects to no seat. Warnings
// do not change the outcome; one problem makes it "not ready" and the exit code 1.
int CheckConfig(const StationConfigResult& parsed) {
    QStringList problems = parsed.Errors;
    QStringList warnings;
    QString reason;
    if (!ReadPasswordFile(parsed.Config.PasswordFile, reason)) problems << reason;
    for (const StationSeat& seat : parsed.Config.Seats) {
        QString why;
        if (ReadSeatToken(seat.TokenFile, why).isEmpty())
            problems << QStringLiteral("[%1] %2").arg(seat.Name, why);
        // Tls=0 is allowed and only warned about. The certificate is looked at only for a seat
        // with Tls on and a file named; fromPath gives an empty list when it finds none.
        if (!seat.Tls)
            warnings << QStringLiteral("seat %1: Tls=0, its state and commands cross the "
                                       "network unencrypted")
                            .arg(seat.Name);
        else if (!seat.CertificateFile.isEmpty() &&
                 QSslCertificate::fromPath(seat.CertificateFile).isEmpty())
            problems
                << QStringLiteral("[%1] no certificate in %2").arg(seat.Name, seat.CertificateFile);
    }
    if (parsed.Config.CertificateFile.isEmpty())
        warnings << QStringLiteral("the page has no TLS ([Station] CertificateFile and KeyFile): "
                                   "the station password crosses the network unencrypted");
    for (const QString& w : warnings)
        Say(stdout, QStringLiteral("warning: ") + w);
    for (const QString& p : problems)
        Say(stdout, QStringLiteral("error: ") + p);
    Say(stdout,
        QStringLiteral("%1 seats, page on %2:%3 (live channel on port %4): %5")
            .arg(parsed.Config.Seats.size())
            .arg(parsed.Config.ListenAddress)
            .arg(parsed.Config.Port)
            .arg(parsed.Config.SocketPort)
            .arg(problems.isEmpty() ? QStringLiteral("ready") : QStringLiteral("not ready")));
    return problems.isEmpty() ? 0 : 1;
}

} // namespace

// Settles the command line first, then the settings, and only then starts anything. A bad command
// line returns 2; unreadable or faulty settings, a missing password and a port that cannot be
// opened return 1. The seats, the hub and the live channel run on this thread, and only the web
// server has its own. The locals refer to one another and go in reverse order of declaration, so
// check the lifetimes before moving one.
int main(int argc, char** argv) {
    // The page's files live in a static library's resources.
    Q_INIT_RESOURCE(station);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrel-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTREL_VERSION));
    InstallLogFormat();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The attendant's page for every seat of a venue: their state, ride timers "
                       "and one stop for all."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print the usage and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    const QCommandLineOption configOption(
        QStringLiteral("config"), QStringLiteral("The station's settings (default: %1)."),
        QStringLiteral("FILE"), QString::fromStdString(ParametersFile("station.ini")));
    const QCommandLineOption setPassword(
        QStringLiteral("set-password"),
        QStringLiteral("Read a new station password from standard input and store its hash."));
    const QCommandLineOption checkConfig(QStringLiteral("check-config"),
                                         QStringLiteral("Check the settings, token files and "
                                                        "password, then exit."));
    parser.addOptions({configOption, setPassword, checkConfig});
    // Printed rather than left to the parser, which shows a message box on
    // Windows when no console is attached.
    if (!parser.parse(QCoreApplication::arguments())) {
        TerminationSignals::Release();
        Say(stderr, QStringLiteral("kestrel-station: %1\nTry 'kestrel-station --help'.")
                        .arg(parser.errorText()));
        return 2;
    }
    // Handled before the settings are opened, so both work on a machine that has no station.ini
    // yet.
    if (parser.isSet(help) || parser.isSet(version)) {
        TerminationSignals::Release();
        if (parser.isSet(help))
            std::fputs(parser.helpText().toUtf8().constData(), stdout);
        else
            std::printf("kestrel-station %s\n", KESTREL_VERSION);
        return 0;
    }
    if (parser.isSet(setPassword) || parser.isSet(checkConfig)) TerminationSignals::Release();

    const QString configPath = parser.value(configOption);
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly)) {
        Say(stderr, QStringLiteral("kestrel-station: cannot read %1: %2")
                        .arg(configPath, file.errorString()));
        return 1;
    }
    // Reads at most 1 MiB (1 << 20 = 1048576 bytes). The folder is made absolute, so file names in
    // the settings follow station.ini and not the working directory.
    const StationConfigResult parsed =
        ParseStationConfig(file.read(1 << 20), QFileInfo(configPath).absolutePath());
    // Comes before the exit on errors because CheckConfig prints them itself. Setting a password
    // also goes ahead of it, so the hash can be stored while other settings are still wrong.
    if (parser.isSet(checkConfig)) return CheckConfig(parsed);
    if (parser.isSet(setPassword)) {
        if (parsed.Config.PasswordFile.isEmpty()) return 1;
        return SetPassword(parsed.Config);
    }
    if (!parsed.Errors.isEmpty()) {
        for (const QString& e : parsed.Errors)
            qCCritical(StationLog).noquote() << configPath << ":" << e;
        return 1;
    }
    const StationConfig& config = parsed.Config;
    QString reason;
    const auto password = ReadPasswordFile(config.PasswordFile, reason);
    if (!password) {
        qCCritical(StationLog).noquote() << reason;
        return 1;
    }

    QElapsedTimer monotonic;
    monotonic.start();
    // One millisecond clock for the seats, the tickets and the web server, so their times can be
    // compared, and a change of the system's date does not disturb them. It refers to the local
    // timer, so no copy may be used after main ends.
    const auto clock = [&monotonic] { return monotonic.elapsed(); };

    // The seats, each with its connection.
    std::vector<std::unique_ptr<SeatClient>> clients;
    // Declared after the clients, so the links are destroyed first: each is built on a reference
    // to its client.
    std::vector<std::unique_ptr<SeatLink>> links;
    std::vector<SeatLink*> linkPointers;
    for (const StationSeat& seat : config.Seats) {
        QString why;
        const QByteArray token = ReadSeatToken(seat.TokenFile, why);
        auto client = std::make_unique<SeatClient>(clock);
        auto link = std::make_unique<SeatLink>(seat, token, *client);
        client->Attach(*link);
        // With an empty token Trust is not called, so why still holds the token's reason. The seat
        // is disabled rather than left out: the others go on being served, and the tile numbers
        // keep the order of the settings.
        if (token.isEmpty() || !client->Trust(seat.CertificateFile, why)) link->Disable(why);
        // Points at the link itself, not at its place in the vector, so it stays valid when the
        // vector grows.
        linkPointers.push_back(link.get());
        clients.push_back(std::move(client));
        links.push_back(std::move(link));
    }
    StationHub hub(linkPointers);

    // The pages' live channel.
    SharedSessions sessions(*password);
    WebSocketServerOptions pageOptions;
    pageOptions.MaxClients = 32;
    // The same figure as the hub's own limit on a page's message; raising only one of them leaves
    // the other in force.
    pageOptions.MessageLimit = 4096;
    WebSocketServer pages(pageOptions);
    hub.SendToPage = [&pages](StationHub::PageId id, const QByteArray& text) {
        pages.SendText(id, text);
    };
    hub.TakeTicket = [&sessions, &clock](const QString& ticket) {
        // The web server uses the same sessions from its own thread, while this runs on the main
        // one. The lock is held until the ticket has been taken.
        const std::lock_guard lock(sessions.Lock);
        return sessions.Sessions.TakeTicket(ticket.toLatin1(), clock());
    };
    QObject::connect(
        &pages, &WebSocketServer::Opened, [&](WebSocketId id, const QHostAddress&, quint16) {
            // Registers the page before its first text can be handled, as the hub drops text from
            // ids it does not know.
            hub.PageOpened(id);
            // A channel that shows no ticket soon is closed: it holds a
            // place another tablet may need.
            QTimer::singleShot(5000, &pages, [&pages, &hub, id] {
                // The page may have left within the five seconds. Admitted is then false as well,
                // so Close has to bear an id that is gone.
                if (!hub.Admitted(id))
                    pages.Close(id, websocket::ClosePolicy, QStringLiteral("not logged in"));
            });
        });
    QObject::connect(&pages, &WebSocketServer::TextReceived,
                     [&](WebSocketId id, const QByteArray& text) {
                         hub.PageText(id, text, pages.PeerAddress(id).toString());
                     });
    QObject::connect(&pages, &WebSocketServer::Closed,
                     [&hub](WebSocketId id, quint16, const QString&) { hub.PageClosed(id); });
    const QHostAddress listen(config.ListenAddress);
    // An empty CertificateFile means plain connections. When it is set, KeyFile is set too, as the
    // parser refuses one without the other.
    if (!config.CertificateFile.isEmpty() &&
        !pages.LoadTls(config.CertificateFile, config.KeyFile, reason)) {
        qCCritical(StationLog).noquote() << "the page's live channel:" << reason;
        return 1;
    }
    // The channel listens before the page is served, so a page that loads finds its port already
    // open.
    if (!pages.Listen(listen, config.SocketPort)) {
        qCCritical(StationLog).noquote() << "the page's live channel:" << pages.ErrorString();
        return 1;
    }

    // The page's files, on a thread of their own.
    QThread httpThread;
    httpThread.setObjectName(QStringLiteral("station-http"));
    std::unique_ptr<StationWebServer> web;
    bool listening = false;
    // The thread has to run before the blocking call below, which waits for the thread's event
    // loop and would otherwise never return.
    httpThread.start();
    QObject context;
    // Calls made through this object run on the HTTP thread, which is how the web server is
    // created, used and destroyed on one thread.
    context.moveToThread(&httpThread);
    QMetaObject::invokeMethod(
        &context,
        [&] {
            web = std::make_unique<StationWebServer>(sessions, config.SocketPort, clock);
            QString error;
            // Without a certificate LoadTls is skipped. Listen runs only once TLS is settled, and
            // a result of 0 from it counts as failure. The blocking call makes it sound to write
            // to these locals from the other thread and read them afterwards.
            listening = (config.CertificateFile.isEmpty() ||
                         web->LoadTls(config.CertificateFile, config.KeyFile, error)) &&
                        web->Listen(listen, config.Port, error) != 0;
            if (!listening) qCCritical(StationLog).noquote() << "the page:" << error;
        },
        Qt::BlockingQueuedConnection);
    // The order is fixed: the server is destroyed on its own thread while the event loop still
    // runs, then the loop ends, and wait makes sure the thread is finished before its QThread
    // object goes.
    const auto stopHttp = [&] {
        QMetaObject::invokeMethod(
            &context, [&] { web.reset(); }, Qt::BlockingQueuedConnection);
        httpThread.quit();
        httpThread.wait();
    };
    if (!listening) {
        stopHttp();
        return 1;
    }
    qCInfo(StationLog).noquote() << (config.CertificateFile.isEmpty() ? "page on http://"
                                                                      : "page on https://") +
                                        config.ListenAddress + ':' + QString::number(config.Port) +
                                        '/'
                                 << "for" << config.Seats.size() << "seats";

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Taken once per round, so every link is measured against the same time.
        const auto now = clock();
        for (auto& link : links)
            link->Poll(now);
    });
    // Links are polled every 50 ms, about 20 times a second, so no timing that rests on Poll is
    // finer than that.
    poll.start(50);

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, [](int number) {
        qCInfo(StationLog).noquote()
            << "stopping on" << QString::fromStdString(TerminationName(number));
        // Only ends the event loop; the shutdown itself is done in order after exec returns.
        QCoreApplication::quit();
    });
    const int status = QCoreApplication::exec();
    // The links are no longer polled once the pages go. The HTTP thread is stopped before main
    // returns, while the sessions and the clock its server uses still exist.
    poll.stop();
    pages.CloseAll();
    stopHttp();
    return status;
}
