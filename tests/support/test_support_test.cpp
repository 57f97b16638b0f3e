#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Files the program writes land in its current folder; every test must start with an empty one.
TEST(TestSupport, EachTestStartsInAnEmptyFolder)
{
    EXPECT_TRUE(std::filesystem::is_empty(kvtest::testDir()));
    kvtest::writeFile("metrology.ini", "[F1]\r\n");
    EXPECT_EQ(kvtest::readFile("metrology.ini"), "[F1]\r\n");
}

TEST(TestSupport, TheNextTestDoesNotSeeTheFilesOfTheLast)
{
    EXPECT_FALSE(std::filesystem::exists("metrology.ini"));
}

} // namespace
