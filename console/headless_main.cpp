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

namespace {

class StderrAlerts : public kestrel::Alerts {
public:
    void ShowMessageBox(std::string_view text, std::string_view caption) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

class HeadlessConsole : public kestrel::EventLoopPort {
public:
    HeadlessConsole() { Attach(controller); }
    kestrel::Controller controller{*this};
    void ShowStatus(std::string_view) override {}
    void ShowInputs() override {}
    void Start(const std::string& settingsPath) {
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
    bool prepare = false;
    double duration = 0;
    std::string settings = kestrel::ParametersFile(kestrel::SettingsFileName);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prepare") == 0) {
            prepare = true;
        } else if (std::strcmp(argv[i], "--duration") == 0 && i + 1 < argc) {
            duration = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            settings = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--prepare] [--duration S] [--settings FILE]\n", argv[0]);
            return 2;
        }
    }
    HeadlessConsole console;
    console.Start(settings);
    if (prepare) console.controller.OperatorPrepare();
    if (duration > 0) QTimer::singleShot(static_cast<int>(duration * 1000), &app, &QCoreApplication::quit);
    return app.exec();
}
