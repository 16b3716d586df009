#pragma once
// SIGTERM, SIGINT and SIGHUP as an event on the Qt loop, so that a service
// manager or a terminal closes the console the way its close box does
// instead of killing it between two frames. The handler only writes the
// signal's number into a pipe that the loop watches.
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace kestrel {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one instance per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void received(int signalNumber);

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kestrel
