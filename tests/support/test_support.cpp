#include "tests/support/test_support.h"

#include <fstream>
#include <iterator>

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

} // namespace kvtest
