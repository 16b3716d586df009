// What the metrics file's atomic write owes Linux's users and modes:
// node-exporter reads it as its own user, and a folder the console may not
// write keeps the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "service/atomic_file.h"
#include "support/folder_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A private folder under the system's temporary folder, traversable by
// everyone so that a child process that gave up root can reach it.
class AtomicWriteOnLinux : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrel-metrics-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        fs::permissions(base_, fs::perms(0755));
    }
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(base_, ignored))
            if (entry.is_directory(ignored))
                fs::permissions(entry.path(), fs::perms(0755), ignored);
        fs::remove_all(base_, ignored);
    }

    static std::string Read(const fs::path& p) { return test::ReadWholeFile(p); }
    static std::vector<std::string> Names(const fs::path& folder) {
        return test::FileNames(folder);
    }

    fs::path base_;
};

TEST_F(AtomicWriteOnLinux, TheFileIsReadableByOtherUsers) {
    ASSERT_EQ(WriteFileAtomically(base_.string(), "kestrel.prom", "new\n"), 0);
    EXPECT_EQ(fs::status(base_ / "kestrel.prom").permissions(), fs::perms(0644));
}

// Runs f in a child process that has given up root when this one is root
// (root writes into any folder whatever its mode), as this user otherwise.
// Returns f's result, or -1 when the child could not drop root.
int Unprivileged(const std::function<int()>& f) {
    if (::geteuid() != 0) return f();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        ::_exit(f());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(AtomicWriteOnLinux, AFailedWriteReturnsItsErrnoAndKeepsTheOldFile) {
    // The folder of a console whose user may not write there, as Debian's
    // collector folder is until it is granted.
    const fs::path readOnly = base_ / "read-only";
    fs::create_directory(readOnly);
    ASSERT_EQ(WriteFileAtomically(readOnly.string(), "kestrel.prom", "old\n"), 0);
    fs::permissions(readOnly, fs::perms(0555));
    const int error = Unprivileged(
        [&] { return WriteFileAtomically(readOnly.string(), "kestrel.prom", "new\n"); });
    if (error == -1) GTEST_SKIP() << "cannot run a child without root here";
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(Read(readOnly / "kestrel.prom"), "old\n");
    EXPECT_EQ(Names(readOnly), std::vector<std::string>{"kestrel.prom"});
}

} // namespace
} // namespace kestrel
