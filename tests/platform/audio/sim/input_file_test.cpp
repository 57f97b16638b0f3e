// The simulated card's input signal file (KOLVANE_SIM_INPUT): whatever libsndfile reads, as volts
// of its first channel; a file that cannot be read leaves the loopback and says why.
#include "platform/audio/signal_file.h"
#include "platform/audio/sim_chain.h"
#include "sim_fixture.h"
#include "tests/support/test_support.h"

#include <QStringList>
#include <sndfile.h>

#include <filesystem>
#include <limits>

#include <sys/stat.h>

using namespace kv;
using namespace simtest;

namespace {

// Interleaved frames written with libsndfile: integers as full-scale 32-bit values (the file
// keeps their top bits), or floats as they are.
void WriteInts(const std::string& path, int format, int channels, int rate, const std::vector<int>& frames)
{
    // libsndfile needs rate, channels and format filled in before it opens a file for writing; the
    // remaining fields stay zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal failure leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // The vector counts single values and libsndfile counts frames, hence the division: 10 stereo
    // values are 5 frames. The size must be a multiple of channels.
    EXPECT_EQ(sf_writef_int(f, frames.data(), sf_count_t(frames.size()) / channels), sf_count_t(frames.size()) / channels);
    sf_close(f);
}
// With a float format the values are stored unscaled, so numbers beyond 1, infinities and NaN
// reach the file.
void WriteFloats(const std::string& path, int format, int channels, const std::vector<float>& frames)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(f, frames.data(), sf_count_t(frames.size()) / channels), sf_count_t(frames.size()) / channels);
    sf_close(f);
}

// Every other channel holds the negated first one: taking their mean would read 0.
std::vector<int> WithOtherChannels(const std::vector<int>& first, int channels)
{
    // For two channels, {5, -3} becomes 5, -5, -3, 3.
    std::vector<int> out;
    for (int v : first) {
        out.push_back(v);
        // The smallest int has no positive counterpart and negating it would overflow, so the
        // largest int takes its place.
        for (int c = 1; c < channels; ++c)
            out.push_back(v == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -v);
    }
    return out;
}

// Filled by CollectWarning and emptied at the start of each Capture. It is a global because a Qt
// message handler is a plain function without a context of its own.
QStringList g_warnings;
// The message type is ignored, so a debug line logged while the handler is installed would count
// as a warning too.
void CollectWarning(QtMsgType, const QMessageLogContext&, const QString& text) { g_warnings << text; }

TEST(AudioSimInputFile, IntegerPcmIsFullScaleOneVoltAndTheFirstChannelIsUsed)
{
    // Factors that move a sample to the top of a 32-bit int. The extremes just fit: -32768 x 65536
    // and -128 x 16777216 are both -2147483648.
    const int S16 = 1 << 16, S24 = 1 << 8, S8 = 1 << 24;
    struct Row {
        const char* what;
        int format, channels, rate;
        std::vector<int> first; // full-scale 32-bit values the format holds exactly
    } rows[] = {
        {"16-bit mono WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {32767 * S16, -32768 * S16, 1 * S16, -1234 * S16, 0}},
        {"24-bit stereo WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, {8388607 * S24, -8388608 * S24, 1 * S24, 0x123456 * S24}},
        {"8-bit mono WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 44100, {127 * S8, -128 * S8, 1 * S8}},
        {"32-bit 4-channel WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 4, 48000, {0x7fffffff, -0x40000000, 12345}},
        {"16-bit stereo AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, {-32768 * S16, 77 * S16}},
        {"24-bit 3-channel FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 3, 44100, {-8388608 * S24, 4194304 * S24, 5 * S24}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one file name, so each write replaces the file of the row before, and the
        // container has to be told from its contents.
        WriteInts("in.snd", r.format, r.channels, r.rate, WithOtherChannels(r.first, r.channels));
        audio::SignalFile s;
        std::string error;
        ASSERT_TRUE(audio::ReadSignalFile("in.snd", s, &error)) << error;
        EXPECT_EQ(s.channels, r.channels);
        EXPECT_EQ(s.rate, r.rate);
        EXPECT_FALSE(s.cut);
        // One value per frame: the other channels must not add to the count.
        ASSERT_EQ(s.volts.size(), r.first.size());
        // Dividing by 2^31 makes the most negative code exactly -1 V, while 32767 in 16 bits gives
        // 0.99997 V.
        for (size_t i = 0; i < r.first.size(); ++i)
            EXPECT_FLOAT_EQ(s.volts[i], float(double(r.first[i]) / 2147483648.0)) << i;
    }
}

TEST(AudioSimInputFile, FloatIsReadAsStoredAndNonNumbersAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Five stereo frames whose first channel is 1.5, -0.25, NaN, infinity and 0.0001. The second
    // channel has values of its own that must not show up.
    WriteFloats("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2,
                {1.5f, -9.0f, -0.25f, 3.0f, std::nanf(""), 1.0f, inf, 1.0f, 1e-4f, 0.0f});
    audio::SignalFile s;
    std::string error;
    ASSERT_TRUE(audio::ReadSignalFile("in.wav", s, &error)) << error;
    // NaN and infinity become 0 in their places, so the later samples keep their positions. The
    // comparison is exact, as floats pass through unscaled.
    EXPECT_EQ(s.volts, (std::vector<float>{1.5f, -0.25f, 0.0f, 0.0f, 1e-4f})) << "volts above 1 are kept";
}

TEST(AudioSimInputFile, AFileThatCannotBeReadGivesItsReason)
{
    // A well-formed file to cut pieces from.
    WriteInts("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, std::vector<int>(2 * 100, 1 << 20));
    const std::string good = kvtest::readFile("good.wav");
    // A 44-byte header and 100 frames of 2 x 3 bytes. The cuts below count on this layout, so
    // another header length has to stop the test here.
    ASSERT_EQ(good.size(), 44u + 600u);
    std::filesystem::create_directory("folder.wav");
    WriteInts("empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, {});
    // In bytes, "-" asks for an existing file of zero length, since an empty string already means
    // that nothing is written. The bad_format row keeps the whole file but overwrites bytes 20 and
    // 21, where a WAV header has its format tag.
    struct Row {
        const char* file;
        std::string bytes; // written first unless the file is made above
        const char* why;
    } rows[] = {
        {"missing.wav", "", "cannot be read as a sound file"},
        {"zero.wav", "-", "cannot be read as a sound file"},
        {"text.wav", "sine 440 Hz, 50 mV\n", "cannot be read as a sound file"},
        {"header_cut.wav", good.substr(0, 30), "cannot be read as a sound file"},
        {"bad_format.wav", good.substr(0, 20) + std::string("\x34\x12", 2) + good.substr(22), "cannot be read as a sound file"},
        {"folder.wav", "", "cannot be read as a sound file"},
        {"empty.wav", "", "holds no samples"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        if (r.bytes == "-")
            kvtest::writeFile(r.file, "");
        else if (!r.bytes.empty())
            kvtest::writeFile(r.file, r.bytes);
        audio::SignalFile s;
        // Filled beforehand, so that a failed read has to empty the result and not merely leave it
        // alone.
        s.volts = {1.0f};
        std::string error;
        EXPECT_FALSE(audio::ReadSignalFile(r.file, s, &error));
        // rfind from position 0 tests for a prefix: the file name and the reason are fixed, and
        // whatever detail follows is left open.
        EXPECT_EQ(error.rfind(std::string(r.file) + ": " + r.why, 0), 0u) << error;
        EXPECT_TRUE(s.volts.empty());
    }
    // Cut inside the data, in the middle of a frame: the whole frames before the cut are read.
    kvtest::writeFile("data_cut.wav", good.substr(0, 44 + 6 * 10 + 4));
    audio::SignalFile s;
    std::string error;
    ASSERT_TRUE(audio::ReadSignalFile("data_cut.wav", s, &error)) << error;
    // The cut leaves 64 bytes of data: ten frames of 6 bytes and 4 bytes of the eleventh, which is
    // dropped. The header still announces all 600.
    EXPECT_EQ(s.volts.size(), 10u);
}

TEST(AudioSimInputFile, SpecialFilesAreRefusedWithoutWaiting)
{
    // A FIFO nobody writes to would hold the open (and the start) for ever; a device behind a
    // link never ends. Neither is opened for reading.
    ASSERT_EQ(::mkfifo("fifo.wav", 0600), 0);
    // The link's own name looks like any sound file, so the refusal must come from what it points
    // to.
    std::filesystem::create_symlink("/dev/zero", "zero_link.wav");
    for (const char* file : {"fifo.wav", "zero_link.wav"}) {
        SCOPED_TRACE(file);
        audio::SignalFile s;
        std::string error;
        EXPECT_FALSE(audio::ReadSignalFile(file, s, &error));
        // The whole message is compared here, and it names the path as it was given, not the
        // target of the link.
        EXPECT_EQ(error, std::string(file) + ": cannot be read as a sound file (not a regular file)");
        EXPECT_TRUE(s.volts.empty());
    }
}

// Capture replaces the card made by SetUp with one that reads the given file, gathers the warnings
// given while that card is made, and runs playback and capture together from sample 0. A test then
// compares the returned samples with the file or with what was played, and looks into g_warnings
// for the message.
class AudioSimInputCard : public SimBench {
protected:
    // Captures n samples (16 bit) from the line input on a fresh card reading `file`.
    std::vector<int> Capture(const std::string& file, size_t n, const std::vector<int>& played = {})
    {
        SimOptions o;
        o.inputFile = file;
        g_warnings.clear();
        // The handler is in place just while the card is made, which is when the input file is
        // reported on. The previous one is put back at once, so later messages do not land in
        // g_warnings.
        QtMessageHandler old = qInstallMessageHandler(CollectWarning);
        Make(true, o);
        qInstallMessageHandler(old);
        // The devices are created after Make, because it installs a new card and these must belong
        // to that one.
        auto out = audio::CreateWaveOut();
        auto in = audio::CreateWaveIn();
        EXPECT_TRUE(out->Open(Format(), std::make_shared<Event>()));
        EXPECT_TRUE(in->Open(Format(), std::make_shared<Event>()));
        Buffer& c = NewBuffer(2 * n);
        in->Prepare(c.header);
        in->AddBuffer(c.header);
        // Start and the Write below both come before the clock moves, so captured sample i lines
        // up with played sample i.
        in->Start();
        if (!played.empty()) {
            Buffer& p = NewBuffer(2 * played.size());
            p.Fill16(played);
            out->Prepare(p.header);
            out->Write(p.header);
        }
        // Exactly enough to fill c. Played samples beyond n would still be queued when the output
        // is closed.
        card->Advance(int64_t(n));
        EXPECT_TRUE(c.header.IsDone());
        std::vector<int> got;
        for (size_t i = 0; i < n; ++i)
            got.push_back(c.Sample16(i));
        in->Close();
        out->Close();
        return got;
    }
};

TEST_F(AudioSimInputCard, A24BitStereoRecordingReachesTheConverterInPlaceOfTheLoopback)
{
    // Converter values k need k x 1.414 V / 32767 at the jack (unity line input); integer PCM
    // reaches 1 V at most (about 23170 here).
    const std::vector<int> k = {0, 100, -2000, 23000, -23000, 7};
    // Converter value 100 is 0.004316 V, or 36205 in 24 bits. Times 256 it sits in the top bits
    // that WriteInts keeps. A 24-bit step is about 1/362 of a converter step, so rounding here
    // cannot change the value read back.
    std::vector<int> first;
    for (int v : k)
        first.push_back(int(std::lround(double(v) * sim::VoltsPerLsb * 8388608.0)) * 256);
    WriteInts("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, WithOtherChannels(first, 2));
    // The capture is twice as long as the file, so the six values are expected a second time.
    std::vector<int> loopAgain = k;
    loopAgain.insert(loopAgain.end(), k.begin(), k.end());
    EXPECT_EQ(Capture("in.wav", 2 * k.size(), std::vector<int>(12, 5000)), loopAgain)
        << "the file is looped, and what is played does not reach the input";
    // A readable file at the card's own rate must load without a message.
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('|').toStdString();
}

TEST_F(AudioSimInputCard, AnUnreadableFileLeavesTheLoopbackAndSaysWhy)
{
    kvtest::writeFile("broken.wav", "RIFF\x10\0\0\0WAVEfmt ");
    // The bench is a unity loopback, so the played samples come back unchanged when the file is
    // not used.
    EXPECT_EQ(Capture("broken.wav", 3, {1000, -1000, 42}), (std::vector<int>{1000, -1000, 42}));
    // Stops the test if there is no warning, since the lines below index the list.
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_TRUE(g_warnings[0].startsWith("KOLVANE_SIM_INPUT: broken.wav: cannot be read as a sound file (")) << g_warnings[0].toStdString();
    EXPECT_TRUE(g_warnings[0].endsWith("; the loopback stays")) << g_warnings[0].toStdString();
}

TEST_F(AudioSimInputCard, AnotherRateIsPlayedAsItIsWithAWarning)
{
    WriteInts("in48k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, {100 << 16, 200 << 16});
    // The captured samples are not looked at; the call is made for the warning that comes with the
    // new card.
    Capture("in48k.wav", 2);
    ASSERT_EQ(g_warnings.size(), 1);
    EXPECT_EQ(g_warnings[0], "KOLVANE_SIM_INPUT: in48k.wav: 48000 samples/s, played as 44100 (not resampled)");
}

} // namespace
