#pragma once
// Shared helpers of the test suites.
#include <filesystem>
#include <string>

namespace kvtest {

// The fresh temporary folder the current test runs in (also the current directory).
std::filesystem::path testDir();

// Whole file as bytes; empty when missing.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// Folder of the checked-in fixtures (tests/data).
std::filesystem::path dataDir();

} // namespace kvtest
