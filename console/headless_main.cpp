// The console's controller without a window: same settings file, endpoints,
// output cycle and message path, for servers, benchmarks and end-to-end tests.
//   kestrel-headless [--prepare] [--duration SECONDS] [--settings FILE]
#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/event_loop_port.h"
#include "console/headless_options.h"

namespace {

class StderrAlerts : public kestrel::Alerts {
public:
    // A string_view need not end in a null byte, so each text is printed by its length, which the
    // precision argument of printf takes as an int.
    void ShowMessageBox(std::string_view text, std::string_view caption) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

class HeadlessConsole : public kestrel::EventLoopPort {
public:
    // The base class keeps only a pointer to the controller, and its timer callback follows that
    // pointer on every tick, so it is set here, before Start can set a timer going.
    HeadlessConsole() { Attach(controller); }
    kestrel::Controller controller{*this};
    void ShowStatus(std::string_view) override {}
    void ShowInputs() override {}
    void Start(const std::string& settingsPath) {
        // OpenSockets takes the local port from the controller's settings, so the file is loaded
        // before the endpoints are opened.
        controller.LoadMotionSettings(kestrel::ReadMotionSettings(settingsPath));
        StderrAlerts alerts;
        OpenSockets(alerts);
        controller.StartOutputCycle();
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const kestrel::HeadlessOptions options = kestrel::ParseHeadlessArgs(
        {argv + 1, argv + argc}, kestrel::ParametersFile(kestrel::SettingsFileName));
    // Help wins when both flags are given, and either one ends the program with 0 before the error
    // check and before any socket is opened.
    if (options.help || options.version) {
        if (options.help)
            std::fputs(kestrel::HeadlessUsage().c_str(), stdout);
        else
            std::printf("kestrel-headless %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "kestrel-headless: %s\nTry 'kestrel-headless --help'.\n",
                     options.error.c_str());
        return 2;
    }
    const bool prepare = options.prepare;
    const double duration = options.durationSeconds;
    const std::string& settings = options.settingsPath;
    HeadlessConsole console;
    console.Start(settings);
    if (prepare) console.controller.OperatorPrepare();
    // Seconds become whole milliseconds, so 2.5 gives 2500. With zero or less no quit is scheduled
    // and the loop runs on.
    if (duration > 0) QTimer::singleShot(static_cast<int>(duration * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}
