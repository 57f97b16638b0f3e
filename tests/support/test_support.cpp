/*
 * File access and event-driven waiting for the tests; files are opened in binary mode so that line
 * endings such as "\r\n" survive a round trip unchanged.
 */
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace kvtest {

std::filesystem::path testDir() { return std::filesystem::current_path(); }

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path dataDir() { return std::filesystem::path(KOLVANE_SOURCE_DIR) / "tests" / "data"; }

bool waitUntil(const std::function<bool()>& pred, int limitMs)
{
    QElapsedTimer t;
    t.start();
    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // with a limit of 0, and one met during the last slice of events still counts.
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kvtest
