// Card binding on the simulated card: the MixerMap rows, the card name, the saved values and
// the manual control assignment.
#include "panel_fixture.h"

#include <QComboBox>

using namespace paneltest;

namespace {

// roles holds the first column of the rows, so roles[0] belongs to row 19 and roles[27] to row 46.
// In a row -1 stands for the destination's own controls and -2 for a role with nothing bound.
struct TreeCase {
    const char* name;
    kv::SimTree tree;
    int playMixerId, recMixerId;
    const char* cardName;
    // Rows 19..46 of slot 0.
    std::array<int, 28> roles;
};

// Row:                       19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34  35 36 37 38 39 40 41 42 43 44 45  46
constexpr std::array<int, 28> SingleRoles{0, 1, 0, 1, -1, 2, -1, 3, -1, 4, -1, 0, 0, 1, 1, 0, -2, 1, 2, 0, 1, 1, 0, 1, 2, 0, 0, 0};
// Only row 20 differs from SingleRoles, 0 instead of 1; the other 27 rows are equal, so moving the
// recording side to a second device must change no other role.
constexpr std::array<int, 28> SplitRoles{0, 0, 0, 1, -1, 2, -1, 3, -1, 4, -1, 0, 0, 1, 1, 0, -2, 1, 2, 0, 1, 1, 0, 1, 2, 0, 0, 0};

// The cyrillic tree shares SingleRoles on purpose: names in another language must lead to exactly
// the same rows. Each name becomes part of a test name, so it must be unique and hold only
// letters, digits and underscores.
const TreeCase TreeCases[] = {
    {"single", kv::SimTree::Single, 0, 0, "Sim Loopback [virtual]", SingleRoles},
    // The words the two product names share: "Sim Card " (trailing blank kept).
    {"split", kv::SimTree::Split, 0, 1, "Sim Card ", SplitRoles},
    // The Russian names are found by "ЗВ", "МИК", "ЛИ" and "ГРОМ".
    {"cyrillic", kv::SimTree::Cyrillic, 0, 0, "Sim Loopback [virtual]", SingleRoles},
};

class BindingTrees : public PanelFixture, public testing::WithParamInterface<TreeCase> {
protected:
    // Replaces the fixture's SetUp instead of extending it, so that only the tree under test is
    // started and not the default single card before it.
    void SetUp() override { Start(GetParam().tree); }
};

TEST_P(BindingTrees, BindsEveryRoleRowOfTheTree)
{
    const TreeCase& c = GetParam();
    ShowPanel();
    // Stops here on a failed binding, because the row comparisons below would then only repeat the
    // same failure 28 times.
    ASSERT_FALSE(MixerError);
    EXPECT_EQ(MixerMap.PlayMixerId(), c.playMixerId);
    EXPECT_EQ(MixerMap.RecMixerId(), c.recMixerId);
    EXPECT_EQ(panel->CardName, QString::fromUtf8(c.cardName));
    ASSERT_EQ(panel->CBname->count(), 1);
    EXPECT_EQ(panel->CBname->itemText(0), QString::fromUtf8(c.cardName));
    for (int row = 19; row <= 46; ++row)
        EXPECT_EQ(MixerMap[row][0], c.roles[size_t(row - 19)]) << "row " << row;
    // Column 1 is the second card slot. With one card bound it must keep -2, which shows that the
    // binding wrote to slot 0 only.
    EXPECT_EQ(MixerMap[mrPlayDest][1], -2);
    EXPECT_EQ(MixerMap[mrRecDest][1], -2);
    EXPECT_FALSE(HandConfigLoaded[0]);
}

INSTANTIATE_TEST_SUITE_P(Sim, BindingTrees, testing::ValuesIn(TreeCases),
                         [](const testing::TestParamInfo<TreeCase>& i) { return std::string(i.param.name); });

// The saved rows are compared and not the card, because the start-up has already written its
// working state to the card by then. The values must therefore have been read before that write.
TEST_F(PanelFixture, SavesTheCardValuesFoundAtBinding)
{
    ShowPanel();
    struct Row {
        int row;
        int value;
    };
    // Initial values of the simulated card; mutes 0/1; the recording sources' "mute" is their
    // selection (the microphone is selected).
    const Row rows[] = {{mrSavPlayLineVolume, 50000}, {mrSavPlayMicVolume, 40000},
                        {mrSavPlayLineMute, 0},       {mrSavPlayMicMute, 0},
                        {mrSavPlayMixerVolume, 1000}, {mrSavPlayWaveVolume, 2000},
                        {mrSavPlayMixerMute, 1},      {mrSavPlayWaveMute, 0},
                        {mrSavPlayDigitalOnly, 1},    {mrSavPlayBass, 100},
                        {mrSavPlayTreble, 200},       {mrSavRecMicVolume, 3000},
                        {mrSavRecMic20dB, 1},         {mrSavRecLineInVolume, 4000},
                        {mrSavRecMicMute, 1},         {mrSavRecLineInMute, 0},
                        {mrSavRecWaveVolume, 5000},   {mrSavRecWaveMute, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(MixerMap.At(r.row), r.value) << "row " << r.row;
}

TEST_F(PanelFixture, SplitCardSavesRecordingValuesFromTheSecondDevice)
{
    // SetUp has already started a single card; Start stops that one first, so calling it again
    // simply swaps the tree.
    Start(kv::SimTree::Split);
    ShowPanel();
    EXPECT_EQ(MixerMap.At(mrSavRecMicVolume), 3000);
    EXPECT_EQ(MixerMap.At(mrSavRecLineInVolume), 4000);
    EXPECT_EQ(MixerMap.At(mrSavPlayMixerVolume), 1000);
    // The section names use the shared words.
    EXPECT_EQ(panel->CardKey(), QStringLiteral("Sim Card "));
}

// --- the manual control assignment ---------------------------------------------------------

QString HandSection() { return QStringLiteral("[Ftunhand") + QStringLiteral("Sim Loopback ;virtual;") + "]"; }

// Adds nothing to the fixture and only groups the tests. Each of them writes the settings before
// ShowPanel, since the start-up is what reads the assignment.
class HandConfig : public PanelFixture {};

TEST_F(HandConfig, FaderOffEntryIsHeldMiddleWhileRunningAndComesBackAtExit)
{
    // The playback line-in fader held off; the digital-only switch held on by the state list.
    WriteIni({HandSection(), "arpl=0%&-1%&0%&0%&", "arrec=1%&0%&1%&2%&0%&0%&0%&",
              "off=Line In........tuningP%&Digital Only...on/offP%&",
              "state=Digital Only...on/offP%&", "invert=0"});
    // The card starts with this switch on. Turning it off first makes the hold visible as a change
    // from 0 to 1.
    Card().SetControlValue(0, 0, -1, 4, 0); // digital only off before the start
    // Start took its copy while the switch was still on. Without this second copy the last
    // comparison would expect 1 at exit instead of the 0 set above.
    initial = CardValues();
    ShowPanel();
    ASSERT_TRUE(HandConfigLoaded[0]);
    ASSERT_TRUE(dialogs.value()->shown.empty());

    auto v = CardValues();
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the address would otherwise split the macro argument.
    EXPECT_EQ((v[{0, 0, 2, 0}]), 0x8000) << "line-in fader at the middle";
    EXPECT_EQ((v[{0, 0, 2, 1}]), 1) << "its line muted";
    EXPECT_EQ((v[{0, 0, -1, 4}]), 1) << "switch of the state list held on";
    // With a manual assignment the built-in playback defaults are left alone.
    EXPECT_EQ((v[{0, 0, 1, 0}]), 40000);
    EXPECT_EQ((v[{0, 0, -1, 2}]), 100);
    ASSERT_EQ(panel->OffSavedValues[0].size(), 2u);
    // Saved values follow the order of the off list: first the fader's 50000, then the switch.
    EXPECT_EQ(panel->OffSavedValues[0][0], 50000);
    // A switch is saved as a code and not as 0 or 1: 70000 for off, -70000 for on. Both lie
    // outside 0 to 0xFFFF, so they cannot be mistaken for a fader position.
    EXPECT_EQ(panel->OffSavedValues[0][1], 70000) << "switch was off";
    // Five numbers per entry. The first entry names connection 2, control 0 and the held value
    // 0x8000; the second names connection -1, control 4 and the held value 1.
    EXPECT_EQ(panel->OffWorkingStates[0], (std::vector<int>{0, 2, 0, 0x8000, 1, 0, -1, 4, 1, 1}));

    // Somebody moves them; the keep-alive puts them back.
    Card().SetControlValue(0, 0, 2, 0, 1234);
    Card().SetControlValue(0, 0, 2, 1, 0);
    Card().SetControlValue(0, 0, -1, 4, 0);
    FgPlaying = true;
    // The handler is called directly, so the test need not wait for a timer. The playing flag is
    // up for the call and down again before the shut-down.
    panel->TmresetTimer();
    v = CardValues();
    EXPECT_EQ((v[{0, 0, 2, 0}]), 0x8000);
    EXPECT_EQ((v[{0, 0, 2, 1}]), 1);
    EXPECT_EQ((v[{0, 0, -1, 4}]), 1);
    FgPlaying = false;
    Card().SetControlValue(0, 0, 2, 1, 1);

    ClosePanel();
    // Comparing the whole map also catches a control that was changed without being in any list.
    EXPECT_EQ(CardValues(), initial);
}

TEST_F(HandConfig, SwitchThatWasOnIsSavedNegativeAndRestoredOn)
{
    WriteIni({HandSection(), "arrec=1%&0%&1%&2%&0%&0%&0%&", "off=Digital Only...on/offP%&"});
    ShowPanel();
    ASSERT_TRUE(HandConfigLoaded[0]);
    // The switch starts on, so its code is negative. The exit has to turn -70000 back into 1;
    // writing back the held 0 would fail the last comparison.
    EXPECT_EQ(panel->OffSavedValues[0], std::vector<int>{-70000});
    EXPECT_EQ((CardValues()[{0, 0, -1, 4}]), 0) << "not in the state list: held off";
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
}

// An assignment counts as loaded only with all seven "arrec" items. Six are no error either: no
// message appears, the off list is ignored, and the "arpl" items still replace what was found for
// playback.
TEST_F(HandConfig, RecordingSixItemsIsNoAssignmentButPlaybackItemsApply)
{
    // The playback wave entries removed by hand; "arrec" one item short.
    WriteIni({HandSection(), "arpl=0%&-1%&-2%&-2%&", "arrec=1%&0%&1%&2%&0%&0%&",
              "off=Line In........tuningP%&"});
    ShowPanel();
    EXPECT_FALSE(HandConfigLoaded[0]);
    EXPECT_TRUE(dialogs.value()->shown.empty());
    // The last two "arpl" items are both -2 and end up in these two rows.
    EXPECT_EQ(MixerMap.At(mrPlayWaveConn), -2);
    EXPECT_EQ(MixerMap.At(mrPlayWaveVolume), -2);
    EXPECT_EQ(MixerMap.At(mrRecMicConn), 1) << "recording rows as found";
    auto v = CardValues();
    EXPECT_EQ((v[{0, 0, 0, 0}]), 2000) << "the wave role is gone: left alone";
    EXPECT_EQ((v[{0, 0, 1, 0}]), 0) << "built-in defaults apply";
    EXPECT_EQ((v[{0, 0, 2, 0}]), 0) << "the off list is not used";
    EXPECT_TRUE(panel->OffWorkingStates[0].empty());
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
}

// With a loaded assignment the start leaves the playback controls alone, but a timer tick with an
// empty off list writes the built-in defaults. Bass therefore goes from 100 at the start to 0x8000
// after the tick.
TEST_F(HandConfig, EmptyOffListKeepAliveStillAppliesTheDefaults)
{
    WriteIni({HandSection(), "arrec=1%&0%&1%&2%&0%&0%&0%&"});
    ShowPanel();
    ASSERT_TRUE(HandConfigLoaded[0]);
    EXPECT_EQ((CardValues()[{0, 0, -1, 2}]), 100) << "bass left alone at start";
    PrgPlaying = true;
    panel->TmresetTimer();
    PrgPlaying = false;
    auto v = CardValues();
    EXPECT_EQ((v[{0, 0, -1, 2}]), 0x8000) << "the keep-alive has no off list to apply";
    EXPECT_EQ((v[{0, 0, 1, 0}]), 0);
    EXPECT_EQ((v[{0, 0, 1, 1}]), 1);
}

// An empty arpl leaves its line out of the settings altogether, while an empty off still writes
// "off=" with nothing behind it.
struct LoadErrorCase {
    const char* name;
    const char* arpl;
    const char* arrec;
    const char* off;
};

// Every arrec here has seven items, so no case drops out early as an incomplete assignment. In
// "arrec_connection_past_the_end" the fourth item is 3 while the recording lines end at connection
// 2; in "recording_entry_of_playback" Bass exists, but the R suffix looks for it on the recording
// side.
const LoadErrorCase LoadErrorCases[] = {
    {"off_entry_gone", "0%&-1%&0%&0%&", "1%&0%&1%&2%&0%&0%&0%&", "Gone Fader.....tuningP%&"},
    {"off_entry_without_direction", "", "1%&0%&1%&2%&0%&0%&0%&", "Line In........tuning%&"},
    {"recording_entry_of_playback", "", "1%&0%&1%&2%&0%&0%&0%&", "Bass.....tuningR%&"},
    {"arpl_not_a_number", "0%&x%&0%&0%&", "1%&0%&1%&2%&0%&0%&0%&", ""},
    {"arpl_control_past_the_line", "0%&-1%&0%&2%&", "1%&0%&1%&2%&0%&0%&0%&", ""},
    {"arrec_connection_past_the_end", "", "1%&0%&1%&3%&0%&0%&0%&", ""},
    {"arrec_not_a_number", "", "1%&0%&1%&2%&0%&0%&1,5%&", ""},
    // The working state would write full scale to a single-choice selection.
    {"arrec_wave_on_the_selection", "", "1%&0%&1%&2%&0%&-2%&0%&", ""},
};

class HandConfigLoadError : public PanelFixture, public testing::WithParamInterface<LoadErrorCase> {};

TEST_P(HandConfigLoadError, ErasesTheAssignmentAndBindsTheCardWithoutIt)
{
    const LoadErrorCase& c = GetParam();
    // The foreign section comes first, so the test can tell erasing one section from rewriting the
    // settings without the rest.
    std::vector<QString> lines{"[F1Other]", "F1L=5", HandSection()};
    if (*c.arpl)
        lines.push_back(QStringLiteral("arpl=") + c.arpl);
    lines.push_back(QStringLiteral("arrec=") + c.arrec);
    lines.push_back(QStringLiteral("off=") + c.off);
    WriteIni(lines);
    ShowPanel();

    const auto texts = dialogs.value()->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Ошибка загрузки данных:\n\rБудут удалены пользовательские "
                                       "настройки конфигурации звуковй карты\n\rSim Loopback [virtual]"));
    // The section key has semicolons where the card name in the message has square brackets, as
    // brackets would clash with the section header.
    EXPECT_FALSE(kv::IniFile().SectionExists(QStringLiteral("Ftunhand") + SingleCardKey()));
    EXPECT_EQ(kv::IniFile().ReadInteger("F1Other", "F1L", 0), 5) << "other sections kept";
    EXPECT_FALSE(HandConfigLoaded[0]);
    // A bad assignment is recovered from by binding again, so it must not raise the flag for a
    // failed mixer.
    EXPECT_FALSE(MixerError);
    for (int row = 19; row <= 46; ++row)
        EXPECT_EQ(MixerMap[row][0], SingleRoles[size_t(row - 19)]) << "row " << row;
    // Bound again as found: the built-in working state.
    auto v = CardValues();
    EXPECT_EQ((v[{0, 0, 1, 0}]), 0);
    EXPECT_EQ((v[{0, 0, 2, 0}]), 0);
    EXPECT_EQ((v[{0, 0, -1, 2}]), 0x8000);
    ClosePanel();
    EXPECT_EQ(CardValues(), initial);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandConfigLoadError, testing::ValuesIn(LoadErrorCases),
                         [](const testing::TestParamInfo<LoadErrorCase>& i) { return std::string(i.param.name); });

// All entries have to be resolved before the first one is applied. Otherwise the second binding
// would save 0x8000 and a set mute for the line-in, in place of 50000 and 0, and the exit would
// restore those.
TEST_F(HandConfig, LoadErrorChangesNoControlBeforeTheRebinding)
{
    // The first entry resolves, the second does not: the first must not be held off first.
    WriteIni({HandSection(), "arrec=1%&0%&1%&2%&0%&0%&0%&",
              "off=Line In........tuningP%&Nothing..on/offP%&"});
    ShowPanel();
    ASSERT_EQ(dialogs.value()->texts().size(), 1u);
    ClosePanel();
    // Had the line been muted and moved to the middle before the error, the rebinding would
    // have saved those values and the exit would leave them.
    EXPECT_EQ(CardValues(), initial);
}

// A label is a name, filler dots and a suffix: tuning or on/off gives the kind, "f" or "s", and P
// or R the direction. The caller passes the matching destination itself.
TEST_F(PanelFixture, FindsOffEntriesByNamesOnTheSelectedDevice)
{
    ShowPanel();
    struct Case {
        const char* label;
        int dest;
        int conn, ctl, isVolume;
        const char* kind;
    };
    const Case cases[] = {
        {"Master Volume....tuningP", 0, -1, 0, 1, "f"},
        {"Bass.............tuningP", 0, -1, 2, 0, "f"},
        {"Digital Only.....on/offP", 0, -1, 4, 0, "s"},
        {"Microphone.......tuningP", 0, 1, 0, 0, "f"},
        {"Microphone.......on/offP", 0, 1, 1, 0, "s"},   // the line's first switch: its mute
        {"+20dB Boost......on/offR", 1, 1, 1, 0, "s"},   // by the control's own name
        {"Line In..........tuningR", 1, 2, 0, 0, "f"},
        {"Nothing here.....tuningP", 0, -1, -9, 0, "no"},
        {"Master Volume", 0, -1, -9, 0, "no"},           // neither suffix
    };
    for (const Case& c : cases) {
        // No valid index is -9, so an output the lookup forgot to set fails the comparison instead
        // of passing by chance.
        int conn = -9, ctl = -9, isVolume = -9;
        QString kind;
        panel->FindMixerControlByLabel(QString::fromUtf8(c.label), c.dest, conn, ctl, isVolume, kind);
        EXPECT_EQ(kind, QString::fromUtf8(c.kind)) << c.label;
        if (kind == QLatin1String("no"))
            continue;
        EXPECT_EQ(conn, c.conn) << c.label;
        EXPECT_EQ(ctl, c.ctl) << c.label;
        // isVolume is checked only for a destination's own controls, where it separates Master
        // Volume (1) from Bass (0), both faders.
        if (conn == -1)
            EXPECT_EQ(isVolume, c.isVolume) << c.label;
    }
}

} // namespace
