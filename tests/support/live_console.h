#pragma once
// The controller on a live event loop with real endpoints, for tests that
// talk to it through sockets inside the private network namespace.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <string>
#include <vector>

#include "session/console_session.h"
#include "ui/operator_texts.h"

namespace kestrel::test {

// Lets the event loop run until the condition holds or the bound passes.
inline bool RunUntil(const std::function<bool()>& done, int boundMs = 5000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct RecordingAlerts {
    std::vector<std::string> Boxes;
    std::vector<std::string> Statuses;
};

// A started session on real endpoints and timers, its alerts recorded.
class LiveConsole {
  public:
    explicit LiveConsole(const MotionSettings& s = {}) : Session({std::string(), true, s}) {
        // Recorded as the window would show them.
        QObject::connect(&Session, &ConsoleSession::endpointFailed, [this](Endpoint endpoint) {
            const EndpointAlert alert = EndpointFailedAlert(endpoint);
            Alerts.Boxes.push_back(std::string(alert.Caption) + ": " + alert.Text);
        });
        QObject::connect(&Session, &ConsoleSession::statusChanged, [this](OperatorStatus status) {
            Alerts.Statuses.push_back(StatusText(status));
        });
        Session.Start();
    }
    ConsoleSession Session;
    RecordingAlerts Alerts;
    const Controller& Control() const { return Session.Control(); }
};

} // namespace kestrel::test
