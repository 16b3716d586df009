// The venue's token: what the API refuses to start on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>

#include "remote/token_file.h"

namespace kestrel {
namespace {

TEST(TokenFile, RefusesMissingShortAndOpenFilesAndReadsTheFirstLine) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const auto write = [&](const char* name, const std::string& text, mode_t mode) {
        std::ofstream(folder + "/" + name) << text;
        ::chmod((folder + "/" + name).c_str(), mode);
    };
    write("good", "0123456789abcdef\r\nsecond line\n", 0600);
    write("short", "0123456789abcde\n", 0600);
    write("group", "0123456789abcdef0123\n", 0640);
    write("others", "0123456789abcdef0123\n", 0604);
    struct Case {
        const char* Path;
        bool Ok;
        const char* Says;
    } cases[] = {
        {"good", true, ""},
        {"short", false, "15 bytes"},
        {"group", false, "its group (mode 0640)"},
        {"others", false, "every user (mode 0604)"},
        {"missing", false, "does not exist"},
        {"", false, "no TokenFile"},
    };
    for (const Case& c : cases) {
        const TokenFile t = ReadTokenFile(c.Path, folder);
        EXPECT_EQ(t.Ok, c.Ok) << c.Path << ": " << t.Problem;
        EXPECT_NE(t.Problem.find(c.Says), std::string::npos) << c.Path << ": " << t.Problem;
        if (!c.Ok) {
            EXPECT_TRUE(t.Key.empty()) << c.Path;
        }
    }
    // The first line as bytes, without its line end; an absolute path as given.
    EXPECT_EQ(ReadTokenFile(folder + "/good", "/elsewhere").Key, "0123456789abcdef");
}

} // namespace
} // namespace kestrel
