#include "session/headless_options.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

HeadlessOptions Parse(const QStringList& args, std::string defaultSettings = "") {
    return ParseHeadlessArgs(QStringList{"kestrel-headless"} + args, std::move(defaultSettings));
}

TEST(HeadlessOptions, TakesBothFormsAndRefusesWhatCannotRun) {
    const HeadlessOptions none = Parse({}, "beside.ini");
    EXPECT_EQ(none.error, "");
    EXPECT_EQ(none.settingsPath, "beside.ini");
    EXPECT_EQ(none.durationSeconds, 0);
    EXPECT_FALSE(none.prepare);
    const HeadlessOptions all = Parse({"--prepare", "--duration=2.5", "--settings", "x.ini"});
    EXPECT_EQ(all.error, "");
    EXPECT_TRUE(all.prepare);
    EXPECT_EQ(all.durationSeconds, 2.5);
    EXPECT_EQ(all.settingsPath, "x.ini");
    EXPECT_TRUE(Parse({"--version"}).version);
    EXPECT_TRUE(Parse({"-h"}).help);
    EXPECT_EQ(Parse({"--duration", "86400"}).durationSeconds, 86400);
    EXPECT_EQ(Parse({"--duration", "1", "--duration", "3"}).durationSeconds, 3) << "the last wins";

    const struct {
        QStringList args;
        const char* error;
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
        const HeadlessOptions o = Parse(c.args);
        EXPECT_EQ(o.error.rfind(c.error, 0), 0u) << o.error;
        EXPECT_FALSE(o.help || o.version);
    }
    EXPECT_TRUE(HeadlessHelpText().contains("--duration <S>"));
}

} // namespace
} // namespace kestrel
