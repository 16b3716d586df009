#pragma once
// The controller on a live event loop with real endpoints, for tests that
// talk to it through sockets inside the private network namespace.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <functional>
#include <string>
#include <vector>

#include "console/event_loop_port.h"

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

class RecordingAlerts : public Alerts {
public:
    std::vector<std::string> boxes;
    void ShowMessageBox(std::string_view text, std::string_view caption) override {
        boxes.push_back(std::string(caption) + ": " + std::string(text));
    }
};

class LiveConsole : public EventLoopPort {
public:
    explicit LiveConsole(const MotionSettings& s = {}) {
        Attach(controller);
        controller.LoadMotionSettings(s);
        OpenSockets(alerts);
        controller.StartOutputCycle();
    }
    Controller controller{*this};
    RecordingAlerts alerts;
    void ShowStatus(std::string_view) override {}
    void ShowInputs() override {}
};

} // namespace kestrel::test
