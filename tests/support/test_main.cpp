// Test main: a Qt application (offscreen under CTest) and a fresh current folder per test,
// since the program keeps all its files in its current directory.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

class FreshFolderPerTest : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kolvane-test-XXXXXX").string();
        if (char* d = mkdtemp(tmpl.data())) {
            dir_ = d;
            std::filesystem::current_path(dir_);
        }
    }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        if (!dir_.empty() && !info.result()->Failed() && !std::getenv("KOLVANE_KEEP_TEST_DIRS")) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
        dir_.clear();
    }

private:
    std::filesystem::path dir_;
};

} // namespace

int main(int argc, char** argv)
{
    // Offscreen, on the simulated card, dialogs answered unattended unless a test scripts
    // them; child kolvane processes inherit the same.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KOLVANE_AUDIO", "sim", 0);
    setenv("KOLVANE_DIALOGS", "auto", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshFolderPerTest);
    return RUN_ALL_TESTS();
}
