#pragma once
// What the tools' command-line tests share: a loopback peer, and the
// programs run as a user runs them.
#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>

namespace kestrel::test {

constexpr int WaitMs = 10'000; // generous: the machine is shared

// A UDP socket on 127.0.0.1 with a port of the system's choosing.
class LoopbackSocket {
  public:
    LoopbackSocket() { socket_.bind(QHostAddress::LocalHost, 0); }
    std::uint16_t Port() const { return socket_.localPort(); }

    void SendTo(std::uint16_t port, std::span<const std::uint8_t> bytes) const {
        const auto size = static_cast<qint64>(bytes.size());
        ASSERT_EQ(socket_.writeDatagram(reinterpret_cast<const char*>(bytes.data()), size,
                                        QHostAddress::LocalHost, port),
                  size);
    }
    // One datagram, or nothing within the wait.
    std::optional<std::string> Receive(int waitMs = WaitMs) const {
        if (!socket_.hasPendingDatagrams() && !socket_.waitForReadyRead(waitMs))
            return std::nullopt;
        QByteArray buf(static_cast<qsizetype>(std::max<qint64>(socket_.pendingDatagramSize(), 0)),
                       '\0');
        const qint64 n = socket_.readDatagram(buf.data(), buf.size());
        return n < 0 ? std::nullopt
                     : std::optional<std::string>(
                           std::string(buf.constData(), static_cast<std::size_t>(n)));
    }

  private:
    mutable QUdpSocket socket_;
};

// Windows' text streams and files end their lines with CR LF.
inline QByteArray Lines(QByteArray text) {
    return text.replace("\r\n", "\n");
}

struct Outcome {
    int ExitCode = -1;
    QByteArray Out, Err;
};

inline Outcome Finish(QProcess& p) {
    EXPECT_TRUE(p.waitForFinished(WaitMs)) << "did not end by itself";
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            Lines(p.readAllStandardOutput()), Lines(p.readAllStandardError())};
}

inline Outcome Start(const char* program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted());
    return Finish(p);
}

// The simulator and the listener say where they listen; with --port 0 that
// is the only way to know.
inline std::uint16_t ListeningPort(QProcess& sim) {
    QByteArray err;
    const QRegularExpression re("listening on [0-9.]+:(\\d+)");
    sim.setReadChannel(QProcess::StandardError);
    while (sim.waitForReadyRead(WaitMs)) {
        err += sim.readAllStandardError();
        const auto m = re.match(QString::fromUtf8(err));
        if (m.hasMatch()) return static_cast<std::uint16_t>(m.captured(1).toUInt());
    }
    ADD_FAILURE() << "no listening line: " << err.toStdString();
    return 0;
}

} // namespace kestrel::test
