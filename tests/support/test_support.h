#pragma once
// Shared helpers of the test suites.
#include <filesystem>
#include <functional>
#include <string>

namespace kvtest {

// The fresh temporary folder the current test runs in (also the current directory).
std::filesystem::path testDir();

// Whole file as bytes; empty when missing.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

// Folder of the checked-in fixtures (tests/data).
std::filesystem::path dataDir();

// Processes the main thread's events (and so the thread calls queued to it) until pred() holds;
// false when it still does not after limitMs real milliseconds.
bool waitUntil(const std::function<bool()>& pred, int limitMs = 5000);

} // namespace kvtest
