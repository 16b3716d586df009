/*
 * Turns the arguments of two benchmarks into option structs, or into one line of refusal. A parser
 * object, built afresh for each call, holds the option definitions and registers them with Qt's
 * parser in its constructor. Parsing then runs in two stages: Qt checks the shape of the command
 * line, and the numeric values are read against their bounds. The result carries options only when
 * both stages pass and neither help nor version was asked for. The help functions build the same
 * parser objects and never parse, so the help text and the accepted options come from one set of
 * definitions.
 */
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
// The third argument, the value's name in the help text, is what makes Qt demand a value:
// "--duration" with nothing after it fails in Parser.parse, before any bounds are looked at.
QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

// What both benchmarks take, and the reading of values with their bounds.
struct Common {
    QCommandLineParser Parser;
    // Warmup and Dump get their definitions from the constructor because their help texts differ
    // between the two benchmarks.
    QCommandLineOption Warmup;
    QCommandLineOption Json = Flag("json", "print JSON instead of text");
    QCommandLineOption JsonFile = Valued("json-file", "also write the JSON to PATH", "PATH");
    QCommandLineOption Dump;
    QCommandLineOption Check = Flag("check", "exit non-zero when a target is missed");
    QCommandLineOption Version = Flag("version", "print the version and exit");
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and these programs take none of those.
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};
    // Written by Refuse alone. The parse functions copy it into their result; errors of the first
    // stage go straight there instead.
    QString Error;

    Common(const char* warmupText, const char* dumpText)
        : Warmup(Valued("warmup", warmupText, "S")), Dump(Valued("dump", dumpText, "PATH")) {}

    // Called from the derived constructors' bodies, since their own options do not exist yet while
    // Common is being constructed. Qt lists options in the order they were added, so a benchmark's
    // own come first in its help.
    void Add(std::initializer_list<const QCommandLineOption*> own) {
        for (const QCommandLineOption* o : own)
            Parser.addOption(*o);
        for (const QCommandLineOption* o :
             {&Warmup, &Json, &JsonFile, &Dump, &Check, &Version, &Help})
            Parser.addOption(*o);
    }

    // False with error set on a malformed command line.
    template <class Options> bool Parse(const QStringList& arguments, BenchParse<Options>& out) {
        // parse() reports a failure to its caller, where Qt's process() would print it and end the
        // program. It skips the first element of the list as the program's name.
        if (!Parser.parse(arguments)) {
            out.Error = Parser.errorText().toStdString();
            return false;
        }
        if (!Parser.positionalArguments().isEmpty()) {
            out.Error = QStringLiteral("Unexpected argument '%1'.")
                            .arg(Parser.positionalArguments().front())
                            .toStdString();
            return false;
        }
        // Reached only by a well-formed command line, so an unknown option beside --help is still
        // refused. Values are read later: "--duration 0 --help" shows the help.
        out.Help = Parser.isSet(Help);
        out.Version = Parser.isSet(Version);
        return true;
    }

    // Each refusal names the option and the value as given.
    bool Refuse(const QCommandLineOption& option, const char* bounds) {
        // The three-argument arg() fills all places in one pass, so a "%3" typed inside the value
        // is left as it is. "--duration 0" gives "--duration 0: must be 1..3600".
        Error =
            QStringLiteral("--%1 %2: must be %3")
                .arg(option.names().constLast(), Parser.value(option), QString::fromLatin1(bounds));
        return false;
    }
    // True means "go on", not "was given": an absent option leaves out untouched, and so at the
    // default its struct set. When an option is repeated, Qt returns the last value, and only that
    // one is checked.
    bool Number(const QCommandLineOption& option, double lo, double hi, const char* bounds,
                double& out) {
        if (!Parser.isSet(option)) return true;
        const auto v = ParseNumber(Parser.value(option).toStdString(), {.Lo = lo, .Hi = hi});
        if (!v) return Refuse(option, bounds);
        out = *v;
        return true;
    }
    bool Integer(const QCommandLineOption& option, int lo, int hi, const char* bounds, int& out) {
        if (!Parser.isSet(option)) return true;
        const auto v = ParseInteger(Parser.value(option).toStdString(), lo, hi);
        if (!v) return Refuse(option, bounds);
        out = static_cast<int>(*v);
        return true;
    }
    // Cannot refuse: the path is only converted to the byte encoding the file system uses, and
    // whether it can be opened is not looked at here. Without the option, out keeps what it held.
    void Path(const QCommandLineOption& option, std::string& out) const {
        if (Parser.isSet(option)) out = QFile::encodeName(Parser.value(option)).toStdString();
    }
    // A template because the two option structs have no common base, only members of the same
    // names. Warmup is left to the callers, as its value can be refused.
    template <class Options> void Shared(Options& o) const {
        o.Json = Parser.isSet(Json);
        o.Check = Parser.isSet(Check);
        Path(JsonFile, o.JsonFile);
        Path(Dump, o.Dump);
    }
};

// The defaults and ranges in these texts are plain words. A change to a default in
// OutputCycleOptions, or to a bound in ParseOutputCycleArgs, has to be repeated here.
struct OutputCycleParser : Common {
    QCommandLineOption Duration =
        Valued("duration", "measure S seconds a phase (1..3600, default 60)", "S");
    QCommandLineOption FloodRate =
        Valued("flood-rate",
               "valid six-axis poses a second in the flood phase (0..200000, default 25000; 0 "
               "leaves the phase out)",
               "N");
    QCommandLineOption BusyPerCore = Valued("busy-per-core",
                                            "busy processes a CPU in the busy phase (0..16, "
                                            "default 4; 0 leaves the phase out)",
                                            "N");
    QCommandLineOption Window = Valued(
        "window", "add the window phase: the windowed console at PATH, on the display in DISPLAY",
        "PATH");
    QCommandLineOption BusyGuiMs = Valued("busy-gui-ms",
                                          "how long the window's thread is held busy once a "
                                          "second in the window phase (1..1000, default 500)",
                                          "N");
    QCommandLineOption Phases =
        Valued("phases", "the phases to run, of idle,flood,busy,window (default: all that can run)",
               "LIST");
    QCommandLineOption Headless = Valued(
        "headless", "the kestrel-headless the phases run (default: the one beside this program)",
        "PATH");
    QCommandLineOption Record =
        Flag("record", "the console records every ride (the black box on), into XDG_STATE_HOME");
    QCommandLineOption Metrics =
        Flag("metrics", "run each headless phase twice: as asked, then with the metrics file on "
                        "(kestrel.prom every 10 s into a temporary folder)");

    OutputCycleParser()
        : Common("seconds from each console's start to its measurement (1..30, default 2)",
                 "write every frame stamp and every CPU freeze seen to PATH") {
        Parser.setApplicationDescription(QStringLiteral(
            "The output cycle of the real console as a frame receiver sees it: idle, under a\n"
            "flood of motion messages, on a busy PC and behind a busy window, beside a plain\n"
            "clock_nanosleep reference. Run it through tests/netns/run_in_netns.sh."));
        Add({&Duration, &FloodRate, &BusyPerCore, &Window, &BusyGuiMs, &Phases, &Headless, &Record,
             &Metrics});
    }
};

struct MessageRateParser : Common {
    QCommandLineOption Duration =
        Valued("duration", "measure S seconds a load (1..600, default 10)", "S");
    QCommandLineOption SustainRate =
        Valued("sustain-rate",
               "messages a second in the sustained load (1000..2000000, default 220000)", "N");
    QCommandLineOption Senders =
        Valued("senders", "unpaced senders in the capacity and bare loads (1..4, default 1)", "N");

    MessageRateParser()
        : Common("seconds from the console's start to the first load (1..30, default 2)",
                 "write every frame stamp to PATH") {
        Parser.setApplicationDescription(QStringLiteral(
            "How many valid six-axis pose messages a second the console absorbs on its one\n"
            "thread while its output cycle keeps time, beside a bare recvmmsg loop fed the\n"
            "same way. Run it through tests/netns/run_in_netns.sh."));
        Add({&Duration, &SustainRate, &Senders});
    }
};

} // namespace

BenchParse<OutputCycleOptions> ParseOutputCycleArgs(const QStringList& arguments,
                                                    std::string defaultHeadless) {
    OutputCycleParser p;
    BenchParse<OutputCycleOptions> out;
    if (!p.Parse(arguments, out) || out.Help || out.Version) return out;
    // The default console goes in first, so that Path replaces it only when --headless was given.
    OutputCycleOptions o{.Headless = std::move(defaultHeadless)};
    // Bounded: at most an hour a phase, at most 200,000 messages a second,
    // at most 16 busy processes a core.
    const bool ok = p.Number(p.Duration, 1, 3600, "1..3600", o.DurationS) &&
                    p.Number(p.FloodRate, 0, 200'000, "0..200000", o.FloodRate) &&
                    p.Integer(p.BusyPerCore, 0, 16, "0..16", o.BusyPerCore) &&
                    p.Number(p.Warmup, 1, 30, "1..30", o.WarmupS) &&
                    p.Integer(p.BusyGuiMs, 1, 1000, "1..1000", o.BusyGuiMs);
    // The && chain stops at the first refusal, so one message is reported, chosen by the chain's
    // order and not by the order typed. The half-filled o is dropped, and the empty Options makes
    // EndsAtTheCommandLine return 2.
    if (!ok) {
        out.Error = p.Error.toStdString();
        return out;
    }
    p.Path(p.Headless, o.Headless);
    p.Path(p.Window, o.Window);
    // The list is passed on as typed; no phase name is checked at this point.
    if (p.Parser.isSet(p.Phases)) o.Phases = p.Parser.value(p.Phases).toStdString();
    o.Record = p.Parser.isSet(p.Record);
    o.Metrics = p.Parser.isSet(p.Metrics);
    p.Shared(o);
    out.Options = o;
    return out;
}

QString OutputCycleHelpText() {
    // The text is returned by value, so it outlives the temporary parser.
    return OutputCycleParser().Parser.helpText();
}

BenchParse<MessageRateOptions> ParseMessageRateArgs(const QStringList& arguments) {
    MessageRateParser p;
    BenchParse<MessageRateOptions> out;
    if (!p.Parse(arguments, out) || out.Help || out.Version) return out;
    MessageRateOptions o;
    // The sustained rate has no "0 leaves it out" as the flood rate does: anything under 1000 is
    // refused.
    const bool ok = p.Number(p.Duration, 1, 600, "1..600", o.DurationS) &&
                    p.Number(p.SustainRate, 1'000, 2'000'000, "1000..2000000", o.SustainRate) &&
                    p.Integer(p.Senders, 1, 4, "1..4", o.Senders) &&
                    p.Number(p.Warmup, 1, 30, "1..30", o.WarmupS);
    if (!ok) {
        out.Error = p.Error.toStdString();
        return out;
    }
    p.Shared(o);
    out.Options = o;
    return out;
}

QString MessageRateHelpText() {
    return MessageRateParser().Parser.helpText();
}

// Keeps argv[0], which the parser expects to skip; without it the first real argument would be
// lost. Needs no QCoreApplication, unlike Qt's own arguments().
QStringList ArgumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace kestrel::bench
