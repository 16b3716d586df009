/*
 * Passes argument lists through Parse to ParseHeadlessArgs and inspects the HeadlessOptions
 * returned. Accepted lists must fill the fields, and refused ones must come back with a message in
 * Error.
 */
#include "session/headless_options.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Puts a program name in front, as in a real argument list, so the cases hold only what follows
// it.
HeadlessOptions Parse(const QStringList& args, std::string defaultSettings = "") {
    return ParseHeadlessArgs(QStringList{"kestrel-headless"} + args, std::move(defaultSettings));
}

TEST(HeadlessOptions, TakesBothFormsAndRefusesWhatCannotRun) {
    // With no arguments the settings path is the default handed in; further down, "--settings
    // x.ini" replaces it.
    const HeadlessOptions none = Parse({}, "beside.ini");
    EXPECT_EQ(none.Error, "");
    EXPECT_EQ(none.SettingsPath, "beside.ini");
    EXPECT_EQ(none.DurationSeconds, 0);
    EXPECT_FALSE(none.Prepare);
    const HeadlessOptions all = Parse({"--prepare", "--duration=2.5", "--settings", "x.ini"});
    EXPECT_EQ(all.Error, "");
    EXPECT_TRUE(all.Prepare);
    EXPECT_EQ(all.DurationSeconds, 2.5);
    EXPECT_EQ(all.SettingsPath, "x.ini");
    EXPECT_TRUE(Parse({"--version"}).Version);
    EXPECT_TRUE(Parse({"-h"}).Help);
    EXPECT_EQ(Parse({"--duration", "86400"}).DurationSeconds, 86400);
    EXPECT_EQ(Parse({"--duration", "1", "--duration", "3"}).DurationSeconds, 3) << "the last wins";

    // Each Error is only the beginning of the expected message, so some cases stop right after the
    // offending value.
    const struct {
        QStringList Args;
        const char* Error;
    } refused[] = {
        {{"--duration", "2147484"}, "--duration 2147484: must be above 0 and at most 86400"},
        {{"--duration=0"}, "--duration 0: must be above 0"},
        {{"--duration", "-1"}, "--duration -1"},
        {{"--duration", "nan"}, "--duration nan"},
        {{"--duration", "5s"}, "--duration 5s"},
        {{"--duration="}, "--duration : must be above 0"},
        {{"--duration"}, "Missing value after '--duration'."},
        {{"--settings="}, "--settings needs a file"},
        {{"--prepare=yes"}, "Unexpected value after '--prepare'."},
        {{"--bogus"}, "Unknown option 'bogus'."},
        {{"--help-all"}, "Unknown option 'help-all'."},
        {{"extra"}, "Unexpected argument 'extra'."},
    };
    for (const auto& c : refused) {
        const HeadlessOptions o = Parse(c.Args);
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(o.Error.rfind(c.Error, 0), 0u) << o.Error;
        EXPECT_FALSE(o.Help || o.Version);
    }
    EXPECT_TRUE(HeadlessHelpText().contains("--duration <S>"));
}

} // namespace
} // namespace kestrel
