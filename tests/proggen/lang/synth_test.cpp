// Program synthesis into the working file: exact samples, exact bytes, sums, noise, the busy file.
#include "proggen/synth.h"
#include "proggen/wavfile.h"

#include "app/random.h"
#include "platform/text/cp1251.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <numbers>

using prg::LevelRef;

namespace {

// A sine at level 0 gets the amplitude 22100.
const LevelRef kRef16{0.0, 22100, 16};
// The amplitude stays on the 16-bit scale here too; the synthesis brings it down to 86 for 8-bit
// samples.
const LevelRef kRef8{0.0, 22100, 8};

// One path for the tests in this file, so each run replaces the result of the one before.
QString workPath()
{
    return QString::fromStdString((kvtest::testDir() / "gen_temp.wav").string());
}

// Check, parse and synthesise as the start button does; the file's bytes come back.
std::string run(QStringList lines, const LevelRef& ref, prg::SynthResult* result = nullptr)
{
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT: after a
    // fault the run goes on and the caller still gets the file's bytes.
    const prg::ProgramFault f = prg::CheckProgram(lines, ref);
    EXPECT_TRUE(f.ok()) << f.Text.toStdString();
    prg::CommandLists lists;
    bool repeat = false;
    EXPECT_FALSE(prg::ParseProgram(lines, lists, repeat));
    // The bits come from `ref`, so the levels and the format of the file agree.
    const prg::SynthResult r = prg::Synthesize(lists, ref, workPath(), ref.Bits);
    EXPECT_TRUE(r.Ok) << r.Message.toStdString();
    EXPECT_TRUE(lists.empty()) << "the synthesis releases the lists";
    if (result)
        *result = r;
    return kvtest::readFile(workPath().toStdString());
}

// Reads from byte 44, after the header, low byte first. The casts to uint8_t keep a negative char
// from spreading its sign over the high byte, and int16_t then restores the sample's sign: AC A9
// is 43436, read as -22100. A file without samples gives an empty vector.
std::vector<int> samples16(const std::string& file)
{
    std::vector<int> out;
    for (std::size_t i = 44; i + 1 < file.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(file[i])
                                                | static_cast<std::uint8_t>(file[i + 1]) << 8));
    return out;
}

// The values stay unsigned as stored, with silence at 128, so peakOf needs 128 as its zero.
std::vector<int> bytes8(const std::string& file)
{
    std::vector<int> out;
    for (std::size_t i = 44; i < file.size(); ++i)
        out.push_back(static_cast<std::uint8_t>(file[i]));
    return out;
}

// The largest distance from `zero` on either side. An empty vector gives 0 as silence does, so the
// tests for silence assert the length first.
int peakOf(const std::vector<int>& s, int zero = 0)
{
    int p = 0;
    for (int v : s)
        p = std::max(p, std::abs(v - zero));
    return p;
}

// Makes a failed comparison of binary headers readable. The unsigned char keeps both digit indexes
// within 0 to 15.
std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

TEST(PrgSynth, OneSecondSine16BitHeaderAndSamples)
{
    const std::string file = run({"S1000_0_1000"}, kRef16);
    // 44100 samples of two bytes each. ASSERT, as the reads below rely on the length.
    ASSERT_EQ(file.size(), 44u + 88200u);
    // The length is given because the header contains zero bytes, at which a plain string
    // constructor would stop.
    const std::string header(
        "RIFF\xAC\x58\x01\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00"
        "\x88\x58\x01\x00\x02\x00\x10\x00"
        "data\x88\x58\x01\x00",
        44);
    EXPECT_EQ(hex(file.substr(0, 44)), hex(header));

    const std::vector<int> s = samples16(file);
    ASSERT_EQ(s.size(), 44100u);
    // Quarter 1: x = 0.0011 + k * step; quarter 2 starts at x = carry.
    const double step = (std::numbers::pi / 2) / (44100.0 / 1000 / 4);
    const std::vector<int> first{3162, 6236, 9183, 11945, 14464, 16690,
                                 18578, 20089, 21193, 21868, 22100};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(s[i], first[i]) << "sample " << i;
        // The literals pin the values and this the rule behind them: x is stepped before the
        // sample is taken, so sample 0 already stands at 0.0011 + step, and 22100 times its sine
        // gives 3162.
        EXPECT_EQ(s[i], std::nearbyint(std::sin(0.0011 + (i + 1) * step) * 22100)) << i;
    }
    // After 11 steps x is about 1.568, still below pi / 2; the twelfth passes it by about 0.1400.
    // That remainder is carried into the falling quarter, where the cosine gives 21884. Starting
    // each quarter at zero instead would let the frequency drift.
    const double carry = 0.0011 + 12 * step - std::numbers::pi / 2;
    EXPECT_EQ(s[11], std::nearbyint(std::cos(carry) * 22100));
    EXPECT_EQ(s[11], 21884);
    EXPECT_EQ(peakOf(s), 22100);
    // The wave runs on: about 1000 rising zero crossings.
    int rising = 0;
    // Counts a sample at or above zero after one below it. The rise at the very start has no
    // sample before it, hence the tolerance of 1.
    for (std::size_t i = 1; i < s.size(); ++i)
        rising += s[i - 1] < 0 && s[i] >= 0;
    EXPECT_NEAR(rising, 1000, 1);
}

TEST(PrgSynth, OneSecondSine8BitHeaderAndBytes)
{
    const std::string file = run({"S1000_0_1000"}, kRef8);
    ASSERT_EQ(file.size(), 44u + 44100u);
    const std::string header(
        "RIFF\x68\xAC\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00"
        "\x44\xAC\x00\x00\x01\x00\x08\x00"
        "data\x44\xAC\x00\x00",
        44);
    EXPECT_EQ(hex(file.substr(0, 44)), hex(header));

    const std::vector<int> b = bytes8(file);
    // A = Round(22100 * 127 / 32767) = 86 around 128.
    const double step = (std::numbers::pi / 2) / 11.025;
    // The sine is rounded first and the 128 added after: sample 0 is 128 + 12 = 140.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(b[i], 128 + std::nearbyint(std::sin(0.0011 + (i + 1) * step) * 86)) << i;
    // 128 - 86 and, on the next line, 128 + 86: both peaks are reached in full.
    EXPECT_EQ(*std::min_element(b.begin(), b.end()), 42);
    EXPECT_EQ(*std::max_element(b.begin(), b.end()), 214);
}

TEST(PrgSynth, SegmentLengthsRoundHalfToEven)
{
    // A length is ms * 44.1 samples. Rounding halves up would give 1103 here; the even neighbour
    // is 1102.
    EXPECT_EQ(prg::SegmentLength(25), 1102); // 1102.5
    EXPECT_EQ(prg::SegmentLength(10), 441);
    EXPECT_EQ(prg::SegmentLength(9999), 440956); // 440955.9
    // The same length has to reach the file: two bytes a sample at 16 bits, one at 8.
    EXPECT_EQ(run({"S1000_0_25"}, kRef16).size(), 44u + 2 * 1102u);
    EXPECT_EQ(run({"S1000_0_25"}, kRef8).size(), 44u + 1102u);
}

TEST(PrgSynth, LowestFrequencyStaysInTheFirstQuarter)
{
    const std::vector<int> s = samples16(run({"S10_0_10"}, kRef16));
    ASSERT_EQ(s.size(), 441u);
    // A quarter at 10 Hz lasts 44100 / 10 / 4 = 1102.5 samples, while 10 ms has only 441.
    const double step = (std::numbers::pi / 2) / 1102.5;
    EXPECT_EQ(s[0], std::nearbyint(std::sin(0.0011 + step) * 22100));
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << "one quarter: rising throughout";
}

TEST(PrgSynth, HighestFrequencyStillFillsItsSegment)
{
    // At 18000 Hz a quarter is 0.6125 of a sample, so each step crosses at least one quarter's
    // end. The segments must still get 441 samples each, and the carry must not lift a sample
    // above the amplitude.
    const std::vector<int> s = samples16(run({"S18000_0_10", "R18000_2,75_10", "T18000_-1,8_10"},
                                             kRef16));
    EXPECT_EQ(s.size(), 3 * 441u);
    EXPECT_LE(peakOf(s), 22100);
}

TEST(PrgSynth, SumScaledToItsLoudestCommand)
{
    // Unscaled: the sine and the triangle (A about 15289) peak at about 30288 together.
    std::vector<std::int64_t> raw(44100, 0);
    // AddSignal adds onto what the vector holds and returns the peak of the sum, so the second
    // call below measures both signals together.
    EXPECT_EQ(prg::AddSignal(raw, u'S', 1000, 22100.0), 22100);
    // A triangle reaches 22100 at level -1.8, so -5 lies 3.2 dB lower: 22100 x 10^(-3.2/20).
    const double tri = prg::CommandAmplitude(u'T', -5, kRef16, 16);
    EXPECT_NEAR(tri, 15289.46, 0.01);
    EXPECT_NEAR(static_cast<double>(prg::AddSignal(raw, u'T', 500, tri)), 30288, 60);

    // A sum may stand on one line or go on to the next after a closing "="; both forms must give
    // the same result.
    for (const QStringList& program :
         {QStringList{"S1000_0_1000=T500_-5_200"}, QStringList{"S1000_0_1000=", "T500_-5_200"}}) {
        const std::vector<int> s = samples16(run(program, kRef16));
        EXPECT_EQ(s.size(), 44100u) << "the first command's duration";
        // The raw peak of about 30288 is brought down to 22100, the amplitude of the louder
        // command. The triangle ends after 200 ms, but the sum keeps the full second.
        EXPECT_EQ(peakOf(s), 22100);
    }
}

TEST(PrgSynth, SilentCommandsDoNotMakeASumLouder)
{
    // The silent command has the higher level, 0 against -6. Were it counted as the loudest, the
    // sum would be raised to 22100.
    const std::vector<int> s = samples16(run({"S0_0_100=S1000_-6_100"}, kRef16));
    ASSERT_EQ(s.size(), 4410u);
    EXPECT_EQ(peakOf(s), 11076); // 22100 x 10^(-6/20)
}

TEST(PrgSynth, SilenceIsZero)
{
    // Frequency 0 makes silence in each of the four forms. The sum lasts 10 ms as its first
    // command does, although the triangle in it asks for 100.
    const std::vector<int> s = samples16(run({"S0_-10_500", "N0_-1_10=T0_-1,8_100"}, kRef16));
    ASSERT_EQ(s.size(), 22050u + 441u);
    EXPECT_EQ(peakOf(s), 0);
    const std::vector<int> b = bytes8(run({"S0_0_10", "R0_0_10"}, kRef8));
    ASSERT_EQ(b.size(), 882u);
    EXPECT_EQ(peakOf(b, 128), 0);
}

TEST(PrgSynth, NoiseWithinItsAmplitudeAFifthLeftAtZero)
{
    // A fixed seed gives the same noise in each run, so the limits below cannot fail by chance.
    RandomSeed(20261221);
    const std::vector<int> s = samples16(run({"N1000_-20_100"}, kRef16));
    ASSERT_EQ(s.size(), 4410u);
    // Noise at level -20 gets an amplitude 1 dB higher, hence the -19.
    const int a = static_cast<int>(std::nearbyint(22100 * std::pow(10.0, -19.0 / 20)));
    EXPECT_EQ(a, 2480);
    EXPECT_LE(peakOf(s), a);
    // Rules out noise that keeps within its limit only by being too quiet.
    EXPECT_GT(peakOf(s), a * 9 / 10);
    const auto zeros = std::count(s.begin(), s.end(), 0);
    const auto positive = std::count_if(s.begin(), s.end(), [](int v) { return v > 0; });
    // A fifth left alone plus 1/2481 of the rest: 0.2003; sigma 0.006 over 4410 samples.
    EXPECT_NEAR(static_cast<double>(zeros) / 4410, 0.2, 0.03);
    // The four fifths that are not left alone split evenly above and below zero.
    EXPECT_NEAR(static_cast<double>(positive) / 4410, 0.4, 0.04);
}

TEST(PrgSynth, SquareAndTriangleShapes)
{
    // A square has its full 22100 at level 2.75; the comma is the decimal sign of the program
    // text.
    const std::vector<int> s = samples16(run({"R1000_2,75_10"}, kRef16));
    ASSERT_EQ(s.size(), 441u);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(s[i], 22100) << i; // quarters 1 and 2: 11 + 11 samples
    // Half a wave is 22.05 samples, so the sign changes after sample 21.
    EXPECT_EQ(s[22], -22100);

    // Triangle at its largest level: A = 22100, step = A / Q.
    const std::vector<int> t = samples16(run({"T1000_-1,8_10"}, kRef16));
    // About 2004.5 a sample, so t[0] is 2005 and t[10] is 22050.
    const double step = 22100 / 11.025;
    EXPECT_EQ(t[0], std::nearbyint(0.0011 + step));
    EXPECT_EQ(t[10], std::nearbyint(0.0011 + 11 * step));
    EXPECT_LE(peakOf(t), 22100);
    // The steps need not land on the tip, but the peak misses it by less than one step.
    EXPECT_GT(peakOf(t), 22100 - step);
}

TEST(PrgSynth, TriangleWithoutAmplitudeIsSilence)
{
    // 8-bit: A rounds to 0; the stepping would never leave its first step.
    const std::vector<int> b = bytes8(run({"T1000_-50_100"}, kRef8));
    // The segment keeps its full length even though nothing is added to it.
    ASSERT_EQ(b.size(), 4410u);
    EXPECT_EQ(peakOf(b, 128), 0);
}

TEST(PrgSynth, TinyTriangleIsSilenceWithoutWalkingItsQuarters)
{
    // A wild grid maximum leaves a 16-bit triangle at -70 dB far below one sample step; the
    // start carry alone would take about 10^15 steps to wear down.
    const LevelRef wild{400.0, 22100, 16};
    EXPECT_LT(prg::CommandAmplitude(u'T', -70, wild, 16), 1e-15);
    const std::vector<int> s = samples16(run({"T1000_-70_100"}, wild));
    ASSERT_EQ(s.size(), 4410u);
    EXPECT_EQ(peakOf(s), 0);

    // Up to half a step every sample rounds to 0; just above it the triangle is heard.
    std::vector<std::int64_t> quiet(441, 0);
    // Exactly 0.5 rounds to the even 0. The vector is therefore still all zeros at the next call,
    // and its 1 comes from that call alone.
    EXPECT_EQ(prg::AddSignal(quiet, u'T', 1000, 0.5), 0);
    EXPECT_EQ(prg::AddSignal(quiet, u'T', 1000, 0.51), 1);
}

TEST(PrgSynth, SegmentsInProgramOrder)
{
    const std::vector<int> s = samples16(run({"S0_0_10", "R1000_-3,25_10"}, kRef16));
    ASSERT_EQ(s.size(), 882u);
    EXPECT_EQ(peakOf({s.begin(), s.begin() + 441}), 0);
    // The first sample after the 441 silent ones. Level -3.25 is 6 dB below the square's full
    // 2.75, which gives 11076.
    EXPECT_EQ(s[441], 11076);
}

TEST(PrgSynth, ProgramWithoutCommandsLeavesATrueHeader)
{
    for (const LevelRef& ref : {kRef16, kRef8}) {
        // A comment line alone passes both the check and the parsing and leaves no commands, so
        // the file is a header for no data.
        const std::string file = run({"* nothing"}, ref);
        ASSERT_EQ(file.size(), 44u);
        EXPECT_EQ(file.substr(0, 44),
                  std::string(reinterpret_cast<const char*>(prg::MakeWavHeader(1, ref.Bits, 0).data()),
                              44));
    }
}

TEST(PrgSynth, NewFileReplacesTheOld)
{
    run({"S1000_0_1000"}, kRef16);
    // 485 bytes after a file of 88244: a tail of the old file left behind would show in the size.
    EXPECT_EQ(run({"S1000_0_10"}, kRef8).size(), 44u + 441u);
}

TEST(PrgSynth, HeldWorkingFileIsBusy)
{
    // The message depends on the bit depth, so both are tried.
    for (const int bits : {16, 8}) {
        const LevelRef ref{0.0, 22100, bits};
        run({"S1000_0_100"}, ref);
        const std::string before = kvtest::readFile(workPath().toStdString());

        prg::WorkFile player; // the playback of an earlier start, or another instance
        // While this object has the file open, a synthesis must refuse it.
        ASSERT_TRUE(player.Open(workPath(), prg::WorkFile::Mode::ReadWrite));
        QStringList lines{"S500_0_200"};
        prg::CommandLists lists;
        bool repeat = false;
        ASSERT_TRUE(prg::CheckProgram(lines, ref).ok());
        ASSERT_FALSE(prg::ParseProgram(lines, lists, repeat));
        // Called directly, because run() expects success.
        const prg::SynthResult r = prg::Synthesize(lists, ref, workPath(), bits);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Message, prg::BusyMessage(bits));
        // The lists are released on a refusal too, as after a synthesis that succeeds.
        EXPECT_TRUE(lists.empty());
        EXPECT_EQ(kvtest::readFile(workPath().toStdString()), before) << "the held file is kept";

        // Once the holder closes the file, the same program goes through; its 200 ms are 8820
        // samples.
        player.Close();
        EXPECT_EQ(run({"S500_0_200"}, ref).size(), 44u + 8820u * (bits / 8));
    }
    EXPECT_EQ(prg::BusyMessage(16),
              QStringLiteral("Рабочий файл генератора \"gen_temp.wav\" занят другим приложением\n\r"
                             "закройтие стороннюю программу и нажмите \"Пуск\""));
    EXPECT_EQ(prg::BusyMessage(8),
              QStringLiteral("Рабочий файл генератора \"gen_temp.wav\" занят другим приложением\n\r"
                             "закройте стороннюю программу и нажмите \"Пуск\""));
}

TEST(PrgSynth, AMissingFolderIsNamedNotTakenForABusyFile)
{
    // Empty lists are enough, since the working file is written even without commands.
    prg::CommandLists lists;
    const prg::SynthResult r =
        prg::Synthesize(lists, kRef16, QStringLiteral("/nonexistent-folder/gen_temp.wav"), 16);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, QStringLiteral("Не удалось записать рабочий файл генератора \"gen_temp.wav\"\n\r"
                                        "нет такой папки, файл не создан"));
}

TEST(PrgSynth, ListsThatDidNotPassTheCheckAbort)
{
    prg::CommandLists lists;
    // Filled by hand to get past CheckProgram, with one entry per command in each list. The first
    // command is valid, so only the second can cause the refusal.
    lists.CmdIndex = {"0,0", "1,0"};
    lists.CmdForm = {"S", "S"};
    lists.CmdFreq = {"1000", "1000"};
    lists.CmdLevel = {"0", "+90"}; // far above the maximum
    lists.CmdDuration = {"10", "10"};
    // Made before the failing call, so there is an old file to lose.
    const std::string before = run({"S500_0_20"}, kRef16);
    const prg::SynthResult r = prg::Synthesize(lists, kRef16, workPath(), 16);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, prg::ErrParse);
    EXPECT_TRUE(lists.empty());
    EXPECT_EQ(kvtest::readFile(workPath().toStdString()), before) << "the file from before stays whole";
}

// ---- the working file read by sox ----

QString soxi(const QString& option, const QString& file)
{
    // If the tool fails or gives no output in 10 seconds, the text is empty and the comparison in
    // the test fails.
    QProcess p;
    p.start(QStringLiteral("soxi"), {option, file});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(PrgSynth, SoxReadsTheWorkingFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty())
        GTEST_SKIP() << "sox is not installed";
    for (const LevelRef& ref : {kRef16, kRef8}) {
        // REPEAT adds no samples: 1000 ms for the sum and 100 ms for the noise give 44100 + 4410 =
        // 48510.
        run({"S1000_0_1000=T500_-5_200", "N1000_-20_100", "REPEAT"}, ref);
        EXPECT_EQ(soxi("-r", workPath()), QStringLiteral("44100"));
        EXPECT_EQ(soxi("-c", workPath()), QStringLiteral("1"));
        EXPECT_EQ(soxi("-b", workPath()), QString::number(ref.Bits));
        EXPECT_EQ(soxi("-s", workPath()), QStringLiteral("48510"));
    }
}

} // namespace

namespace {

// A program file as the library keeps it: code page 1251, CR LF, comments after "*".
TEST(PrgSynth, ProgramFileInCodePage1251)
{
    const std::string bytes = kvtest::readFile(kvtest::dataDir() / "proggen" / "program2.txt");
    ASSERT_FALSE(bytes.empty());
    QStringList lines = kv::fromCp1251(bytes.data(), static_cast<qsizetype>(bytes.size()))
                            .split(QStringLiteral("\r\n"));
    // The last line of the file also ends with CR LF, so the split yields an empty entry after it.
    lines.removeLast();
    const std::vector<int> s = samples16(run(lines, kRef16));
    // 1500 ms sum of four, 1000 ms of silence, 1000 ms of sine.
    ASSERT_EQ(s.size(), 66150u + 44100u + 44100u);
    // Each part is checked by itself, so a segment in the wrong place fails even when the total
    // length is right.
    EXPECT_EQ(peakOf({s.begin(), s.begin() + 66150}), 22100);
    EXPECT_EQ(peakOf({s.begin() + 66150, s.begin() + 110250}), 0);
    // Shows that the Cyrillic came through the code page. run() took its own copy, so `lines` is
    // still the text as read.
    EXPECT_EQ(lines[6], QStringLiteral("***  < комментарии"));
}

} // namespace
