#include <gtest/gtest.h>

#include <filesystem>

#include "service/file_locations.h"

namespace kestrel {
namespace {

// The kernel's own answer: the program's file, links resolved.
TEST(ExecutableFolder, IsWhereTheKernelSaysThisProgramIs) {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(std::filesystem::path(ExecutableFolder()), self.parent_path() / "");
}

} // namespace
} // namespace kestrel
