#include "bench/bench_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <initializer_list>

#include "net/number_text.h"

namespace kestrel::bench {
namespace {

QCommandLineOption Flag(const char* name, const char* text) {
    return {QString::fromLatin1(name), QString::fromUtf8(text)};
}
QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

// What both benchmarks take, and the reading of values with their bounds.
struct Common {
    QCommandLineParser parser;
    QCommandLineOption warmup;
    QCommandLineOption json = Flag("json", "print JSON instead of text");
    QCommandLineOption jsonFile = Valued("json-file", "also write the JSON to PATH", "PATH");
    QCommandLineOption dump;
    QCommandLineOption check = Flag("check", "exit non-zero when a target is missed");
    QCommandLineOption version = Flag("version", "print the version and exit");
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and these programs take none of those.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};
    QString error;

    Common(const char* warmupText, const char* dumpText)
        : warmup(Valued("warmup", warmupText, "S")), dump(Valued("dump", dumpText, "PATH")) {}

    void Add(std::initializer_list<const QCommandLineOption*> own) {
        for (const QCommandLineOption* o : own)
            parser.addOption(*o);
        for (const QCommandLineOption* o :
             {&warmup, &json, &jsonFile, &dump, &check, &version, &help})
            parser.addOption(*o);
    }

    // False with error set on a malformed command line.
    template <class Options> bool Parse(const QStringList& arguments, BenchParse<Options>& out) {
        if (!parser.parse(arguments)) {
            out.error = parser.errorText().toStdString();
            return false;
        }
        if (!parser.positionalArguments().isEmpty()) {
            out.error = QStringLiteral("Unexpected argument '%1'.")
                            .arg(parser.positionalArguments().front())
                            .toStdString();
            return false;
        }
        out.help = parser.isSet(help);
        out.version = parser.isSet(version);
        return true;
    }

    // Each refusal names the option and the value as given.
    bool Refuse(const QCommandLineOption& option, const char* bounds) {
        error =
            QStringLiteral("--%1 %2: must be %3")
                .arg(option.names().constLast(), parser.value(option), QString::fromLatin1(bounds));
        return false;
    }
    bool Number(const QCommandLineOption& option, double lo, double hi, const char* bounds,
                double& out) {
        if (!parser.isSet(option)) return true;
        const auto v = ParseNumber(parser.value(option).toStdString(), {.lo = lo, .hi = hi});
        if (!v) return Refuse(option, bounds);
        out = *v;
        return true;
    }
    bool Integer(const QCommandLineOption& option, int lo, int hi, const char* bounds, int& out) {
        if (!parser.isSet(option)) return true;
        const auto v = ParseInteger(parser.value(option).toStdString(), lo, hi);
        if (!v) return Refuse(option, bounds);
        out = static_cast<int>(*v);
        return true;
    }
    void Path(const QCommandLineOption& option, std::string& out) const {
        if (parser.isSet(option)) out = QFile::encodeName(parser.value(option)).toStdString();
    }
    template <class Options> void Shared(Options& o) const {
        o.json = parser.isSet(json);
        o.check = parser.isSet(check);
        Path(jsonFile, o.jsonFile);
        Path(dump, o.dump);
    }
};

struct OutputCycleParser : Common {
    QCommandLineOption duration =
        Valued("duration", "measure S seconds a phase (1..3600, default 60)", "S");
    QCommandLineOption floodRate =
        Valued("flood-rate",
               "valid six-axis poses a second in the flood phase (0..200000, default 25000; 0 "
               "leaves the phase out)",
               "N");
    QCommandLineOption busyPerCore = Valued("busy-per-core",
                                            "busy processes a CPU in the busy phase (0..16, "
                                            "default 4; 0 leaves the phase out)",
                                            "N");
    QCommandLineOption window = Valued(
        "window", "add the window phase: the windowed console at PATH, on the display in DISPLAY",
        "PATH");
    QCommandLineOption busyGuiMs = Valued("busy-gui-ms",
                                          "how long the window's thread is held busy once a "
                                          "second in the window phase (1..1000, default 500)",
                                          "N");
    QCommandLineOption phases =
        Valued("phases", "the phases to run, of idle,flood,busy,window (default: all that can run)",
               "LIST");
    QCommandLineOption headless = Valued(
        "headless", "the kestrel-headless the phases run (default: the one beside this program)",
        "PATH");
    QCommandLineOption record =
        Flag("record", "the console records every ride (the black box on), into XDG_STATE_HOME");

    OutputCycleParser()
        : Common("seconds from each console's start to its measurement (1..30, default 2)",
                 "write every frame stamp and every CPU freeze seen to PATH") {
        parser.setApplicationDescription(QStringLiteral(
            "The output cycle of the real console as a frame receiver sees it: idle, under a\n"
            "flood of motion messages, on a busy PC and behind a busy window, beside a plain\n"
            "clock_nanosleep reference. Run it through tests/netns/run_in_netns.sh."));
        Add({&duration, &floodRate, &busyPerCore, &window, &busyGuiMs, &phases, &headless,
             &record});
    }
};

struct MessageRateParser : Common {
    QCommandLineOption duration =
        Valued("duration", "measure S seconds a load (1..600, default 10)", "S");
    QCommandLineOption sustainRate =
        Valued("sustain-rate",
               "messages a second in the sustained load (1000..2000000, default 220000)", "N");
    QCommandLineOption senders =
        Valued("senders", "unpaced senders in the capacity and bare loads (1..4, default 1)", "N");

    MessageRateParser()
        : Common("seconds from the console's start to the first load (1..30, default 2)",
                 "write every frame stamp to PATH") {
        parser.setApplicationDescription(QStringLiteral(
            "How many valid six-axis pose messages a second the console absorbs on its one\n"
            "thread while its output cycle keeps time, beside a bare recvmmsg loop fed the\n"
            "same way. Run it through tests/netns/run_in_netns.sh."));
        Add({&duration, &sustainRate, &senders});
    }
};

} // namespace

BenchParse<OutputCycleOptions> ParseOutputCycleArgs(const QStringList& arguments,
                                                    std::string defaultHeadless) {
    OutputCycleParser p;
    BenchParse<OutputCycleOptions> out;
    if (!p.Parse(arguments, out) || out.help || out.version) return out;
    OutputCycleOptions o{.headless = std::move(defaultHeadless)};
    // Bounded: at most an hour a phase, at most 200,000 messages a second,
    // at most 16 busy processes a core.
    const bool ok = p.Number(p.duration, 1, 3600, "1..3600", o.durationS) &&
                    p.Number(p.floodRate, 0, 200'000, "0..200000", o.floodRate) &&
                    p.Integer(p.busyPerCore, 0, 16, "0..16", o.busyPerCore) &&
                    p.Number(p.warmup, 1, 30, "1..30", o.warmupS) &&
                    p.Integer(p.busyGuiMs, 1, 1000, "1..1000", o.busyGuiMs);
    if (!ok) {
        out.error = p.error.toStdString();
        return out;
    }
    p.Path(p.headless, o.headless);
    p.Path(p.window, o.window);
    if (p.parser.isSet(p.phases)) o.phases = p.parser.value(p.phases).toStdString();
    o.record = p.parser.isSet(p.record);
    p.Shared(o);
    out.options = o;
    return out;
}

QString OutputCycleHelpText() {
    return OutputCycleParser().parser.helpText();
}

BenchParse<MessageRateOptions> ParseMessageRateArgs(const QStringList& arguments) {
    MessageRateParser p;
    BenchParse<MessageRateOptions> out;
    if (!p.Parse(arguments, out) || out.help || out.version) return out;
    MessageRateOptions o;
    const bool ok = p.Number(p.duration, 1, 600, "1..600", o.durationS) &&
                    p.Number(p.sustainRate, 1'000, 2'000'000, "1000..2000000", o.sustainRate) &&
                    p.Integer(p.senders, 1, 4, "1..4", o.senders) &&
                    p.Number(p.warmup, 1, 30, "1..30", o.warmupS);
    if (!ok) {
        out.error = p.error.toStdString();
        return out;
    }
    p.Shared(o);
    out.options = o;
    return out;
}

QString MessageRateHelpText() {
    return MessageRateParser().parser.helpText();
}

} // namespace kestrel::bench
