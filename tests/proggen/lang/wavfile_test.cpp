// The working file's header and its exclusive use.
#include "proggen/wavfile.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

// Checks the bytes of the working file's header and the rule that one opener at a time holds the
// file. The tests share this single path in the test directory and need it absent at their start:
// the first expects the call to create the file, the last expects opening it to fail. Results are
// compared with what really lies on disk, read back by the test support helpers.
QString path()
{
    return QString::fromStdString((kvtest::testDir() / "gen_temp.wav").string());
}

TEST(PrgWavFile, UpdateCreatesAnEmptyHeaderThenPatchesSizes)
{
    EXPECT_EQ(prg::UpdateWavHeader(path(), 1, 16), 0);
    std::string f = kvtest::readFile(path().toStdString());
    ASSERT_EQ(f.size(), 44u);
    EXPECT_EQ(f, std::string(reinterpret_cast<const char*>(prg::MakeWavHeader(1, 16, 0).data()), 44));

    // The header still claims no data here, so a result of 1000 can only come from the file's real
    // length less 44.
    kvtest::writeFile(path().toStdString(), f + std::string(1000, '\0'));
    EXPECT_EQ(prg::UpdateWavHeader(path(), 2, 8), 1000);
    f = kvtest::readFile(path().toStdString());
    ASSERT_EQ(f.size(), 1044u);
    // The fields are little-endian. Casting to uint8_t first stops a byte of 0x80 or more from
    // spreading its sign into the higher bytes.
    const auto u32 = [&](int o) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[o])
                                          | static_cast<std::uint8_t>(f[o + 1]) << 8
                                          | static_cast<std::uint8_t>(f[o + 2]) << 16
                                          | static_cast<std::uint8_t>(f[o + 3]) << 24);
    };
    const auto u16 = [&](int o) {
        return static_cast<int>(static_cast<std::uint8_t>(f[o])
                                | static_cast<std::uint8_t>(f[o + 1]) << 8);
    };
    // The RIFF size leaves out its own first 8 bytes: 1044 - 8 = 1036.
    EXPECT_EQ(u32(4), 1036u);
    EXPECT_EQ(u32(40), 1000u);
    EXPECT_EQ(u16(22), 2);      // channels
    EXPECT_EQ(u32(24), 44100u); // samples per second stays
    EXPECT_EQ(u32(28), 88200u); // two channels of one byte
    EXPECT_EQ(u16(32), 2);
    EXPECT_EQ(u16(34), 8);
}

TEST(PrgWavFile, OnlyOneOpenerAtATime)
{
    prg::WorkFile a, b;
    ASSERT_TRUE(a.Open(path(), prg::WorkFile::Mode::CreateOrTruncate));
    ASSERT_TRUE(a.Append("abc", 3));
    EXPECT_FALSE(b.Open(path(), prg::WorkFile::Mode::ReadWrite));
    EXPECT_FALSE(b.Open(path(), prg::WorkFile::Mode::CreateOrTruncate));
    EXPECT_EQ(a.Size(), 3) << "a refused opener must not truncate";
    // -1 marks a refused file, apart from 0, which means a header without data.
    EXPECT_EQ(prg::UpdateWavHeader(path(), 1, 16), -1);
    a.Close();
    EXPECT_TRUE(b.Open(path(), prg::WorkFile::Mode::ReadWrite));
    char buf[8] = {};
    // Offset 1 of 3 bytes leaves 2, so a request for 8 gives a short count, not a failure.
    EXPECT_EQ(b.ReadAt(1, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
}

TEST(PrgWavFile, MissingFileDoesNotOpenForReadWrite)
{
    prg::WorkFile f;
    EXPECT_FALSE(f.Open(path(), prg::WorkFile::Mode::ReadWrite));
    EXPECT_FALSE(f.IsOpen());
}

} // namespace
