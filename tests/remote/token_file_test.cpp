// The venue's token: what the API refuses to start on.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <fstream>

#include "service/token_file.h"

namespace kestrel {
namespace {

// Writes small token files with chosen permissions into a temporary folder and checks that
// ReadTokenFile gives either a key or an empty key with a problem text. Relative names are looked
// up in the folder passed as the second argument.
TEST(TokenFile, RefusesMissingShortAndOpenFilesAndReadsTheFirstLine) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const auto write = [&](const char* name, const std::string& text, QFile::Permissions mode) {
        // The unnamed stream closes at the end of this statement, so the text is written before
        // the mode changes.
        std::ofstream(folder + "/" + name) << text;
        QFile::setPermissions(QString::fromStdString(folder + "/" + name), mode);
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Sixteen bytes before the line end are enough; the next file has fifteen and is refused.
    write("good", "0123456789abcdef\r\nsecond line\n", owner);
    write("short", "0123456789abcde\n", owner);
    write("group", "0123456789abcdef0123\n", owner | QFile::ReadGroup);
    write("others", "0123456789abcdef0123\n", owner | QFile::ReadOther);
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
        // An empty Says is found in any text, so the good row is really judged by Ok alone.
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
