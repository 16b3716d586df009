// What only Linux has to refuse: a FIFO, a device, a sparse 2 GB file
// read within a bounded peak of memory (getrusage).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/recording_builder.h"
#include "tools/replay/recording_run.h"

namespace kestrel::tools {
namespace {

using test::RecordedRun;
using test::SampleRide;

// Files that are no recording, or no file at all, are refused without being
// read: a FIFO would hang the reader, a 2 GB file would fill its memory.
TEST(RecordingRun, WhatIsNoRegularFileOrNoRecordingIsRefusedUnread) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("kestrel-hostile-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const RecordedRun ride = SampleRide(true);
    const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    };
    const std::string fifo = (dir / "fifo.krec").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: 2 GB that take no disk, and would take 2 GB of memory read whole.
    const std::string sparse = (dir / "sparse.krec").string();
    write("sparse.krec", {});
    fs::resize_file(sparse, std::uintmax_t{2} << 30);
    std::vector<std::uint8_t> headThenZeros = ride.File(0, 0, 0);
    const std::string zeros = write("zeros.krec", headThenZeros);
    fs::resize_file(zeros, std::uintmax_t{2} << 30);
    struct Case {
        const char* What;
        std::string Path;
        const char* Error; // empty: usable
        const char* Warning;
    };
    const Case cases[] = {
        {"a FIFO", fifo, "a FIFO, not a recording", ""},
        {"a folder", dir.string(), "a folder, not a recording", ""},
        {"a device", "/dev/zero", "a device, not a recording", ""},
        {"2 GB of zeros", sparse, "not a Kestrel recording", ""},
        {"a header, then 2 GB of zeros", zeros, "", "a record is damaged at byte"},
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        const LoadedRun run = LoadRun(c.Path);
        EXPECT_NE(run.Error.find(c.Error), std::string::npos) << c.What << ": " << run.Error;
        EXPECT_EQ(run.Usable(), *c.Error == 0) << c.What;
        if (*c.Warning != 0) {
            ASSERT_FALSE(run.Warnings.empty()) << c.What;
            EXPECT_NE(run.Warnings.back().find(c.Warning), std::string::npos)
                << run.Warnings.back();
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";

    // A later part that is not a file ends the run in words, not in silence.
    const std::size_t half = ride.Records.size() / 2;
    const std::string first = write("kestrel-20261216T101500-4242-000.krec", ride.File(0, 0, half));
    for (const bool asFifo : {false, true}) {
        const fs::path second = dir / "kestrel-20261216T101500-4242-001.krec";
        fs::remove_all(second);
        if (asFifo)
            ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
        else
            fs::create_directory(second);
        const LoadedRun run = LoadRun(first);
        ASSERT_TRUE(run.Usable()) << run.Error;
        ASSERT_EQ(run.Warnings.size(), 1u) << asFifo;
        EXPECT_NE(run.Warnings[0].find("-001.krec: a "), std::string::npos) << run.Warnings[0];
        EXPECT_EQ(run.Paths.size(), 1u);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace kestrel::tools
