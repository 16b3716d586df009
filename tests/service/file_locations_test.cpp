#include <gtest/gtest.h>

#include <filesystem>

#include "service/file_locations.h"

namespace kestrel {
namespace {

// The folder this program lies in, whatever the folder it was started from.
TEST(ExecutableFolder, IsTheFolderOfThisBinaryWithSeparator) {
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    const std::filesystem::path path(folder);
    EXPECT_TRUE(path.is_absolute()) << folder;
    EXPECT_TRUE(std::filesystem::is_regular_file(path / "service_tests") ||
                std::filesystem::is_regular_file(path / "service_tests.exe"))
        << folder;
    EXPECT_EQ(ParametersFile("NetandMotorconfig.ini"), folder + "Parameters/NetandMotorconfig.ini");
}

} // namespace
} // namespace kestrel
