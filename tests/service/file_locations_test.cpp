#include <gtest/gtest.h>

#include <filesystem>

#include "service/file_locations.h"

namespace kestrel {
namespace {

TEST(ExecutableFolder, IsTheFolderOfThisBinaryWithSeparator) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(std::filesystem::path(folder), self.parent_path() / "");
    EXPECT_EQ(ParametersFile("NetandMotorconfig.ini"), folder + "Parameters/NetandMotorconfig.ini");
}

} // namespace
} // namespace kestrel
