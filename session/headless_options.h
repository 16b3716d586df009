#pragma once
// kestrel-headless's command line, read without touching the network or the
// clock so that every refusal can be checked in a unit test.
#include <QString>
#include <QStringList>
#include <string>

namespace kestrel {

// The same bound as the test peers': a timed run ends within a day. A run
// without --duration goes on until it is stopped.
constexpr double MaxHeadlessSeconds = 86'400;

struct HeadlessOptions {
    bool Prepare = false;
    double DurationSeconds = 0; // 0: until stopped
    std::string SettingsPath{};
    bool Help = false;
    bool Version = false;
    std::string Error{}; // set: exit code 2
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
HeadlessOptions ParseHeadlessArgs(const QStringList& arguments, std::string defaultSettings);

// The usage text of --help.
QString HeadlessHelpText();

} // namespace kestrel
