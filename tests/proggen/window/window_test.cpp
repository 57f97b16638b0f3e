// The programmable generator's window through its handlers, with the control panel on the
// simulated card (its mixer lines show the level the window sets).
#include "proggen/prg_window.h"

#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"
#include "proggen/prg_play.h"
#include "proggen/synth.h"
#include "proggen/wavfile.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextBlock>

#include <filesystem>
#include <memory>

#include <sys/stat.h>

namespace {

// Destination index that both helpers below pass to the simulated mixer. A source of -1 reads the
// master line and a source of 0 the wave line of that destination.
constexpr int Speakers = 0;
// A control that cannot be read gives -1, outside the 0 to 65535 that the tests expect of a line,
// so a missing control fails the comparison instead of passing as a muted one.
int MasterLine(kv::SimCard* c) { return c->ControlValue(0, Speakers, -1, 0).value_or(-1); }
int WaveLine(kv::SimCard* c) { return c->ControlValue(0, Speakers, 0, 0).value_or(-1); }

// A mixer grid of the line input, load 0, as the calibration writes it.
const char* const kGrid =
    "mixer_l0=2,5%&0%&-3,5%&-10%&\r\n"
    "mixerpos_l0=65535%&52000%&40000%&21000%&\r\n"
    "gendig_l0=22100\r\n";

// Builds the control panel on a fresh simulated card and leaves opening the program window to each
// test, because many tests must write the settings file first. The helpers act through the
// window's own handlers, and the scripted dialogs stand in for the message, question, name and
// font boxes.
class PrgWindow : public ::testing::Test {
protected:
    // The card is installed before the panel is created, and the panel must have come up without a
    // mixer error before a test goes on. The level globals and the command template are set here
    // because they outlive a window and a test before may have changed them.
    void SetUp() override
    {
        kv::setTimeScale(10);
        kv::audio::InstallSim(kv::SimOptions{});
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        F1 = new TF1;
        F1->show();
        ASSERT_FALSE(MixerError);
        PrgMaxLevelDb = 0.0;
        PrgGenDig = 22100;
        CmdTemplate = QStringLiteral("s1000_0_1000");
    }

    // The window is closed and destroyed while the panel still exists, because its settings belong
    // to a section named after the panel's card key. Googletest also calls this after a fatal
    // failure in SetUp, hence the check of w. The dialogs are members and go later, so a question
    // asked by this close still meets the script.
    void TearDown() override
    {
        if (w) {
            w->close();
            w.reset();
        }
        delete F1;
        F1 = nullptr;
        kv::setTimeScale(1);
    }

    // Writes the calibration section (and anything else) before the window opens.
    void Ini(const std::string& tunKeys, const std::string& more = {})
    {
        // The whole settings file is replaced, so whatever an earlier window stored is gone. Keys
        // in `more` continue the calibration section unless `more` starts with a section line of
        // its own, and both forms are used below.
        const std::string key = F1->CardKey().toStdString();
        // The settings file is code page 1251.
        kvtest::writeFile("metrology.ini",
                          kv::toCp1251(QString::fromStdString("[Ftun" + key + "]\r\n" + tunKeys + more)).toStdString());
    }
    // Section with the window's own settings, the program list and the level keys of the programs.
    // It differs from the calibration section only in the prefix, Fprg instead of Ftun before the
    // same card key.
    std::string PrgSectionName() const { return "Fprg" + F1->CardKey().toStdString(); }

    // With a window still in w, the new one would be built before the old one is destroyed. Tests
    // that reopen therefore close the old window first, which stores its settings, and usually
    // reset w as well.
    void Open()
    {
        w = std::make_unique<TFprg>();
        w->show();
    }

    // Replaces the whole memo. The text counts as an unsaved change until the program is saved or
    // a test copies it into SavedText.
    void Type(const QString& text) { w->Mprg->setPlainText(text); }

    // Starts and waits until a played-once program has ended and its end is handled.
    void PlayOnce()
    {
        // Only for programs that end by themselves: one with REPEAT would keep the wait below
        // going until it times out. A start refused by the check or the synthesis leaves BstartTag
        // at 0 and fails here, while a missing working file still gets past this point and is
        // reported at the end of playback.
        w->BstartClick();
        ASSERT_EQ(w->BstartTag, 1);
        // The three conditions change at different moments: the button's state, the playing thread
        // and the timer that handles its end. Waiting for all of them means that messages about
        // the playback have been shown before the caller looks at the dialogs.
        ASSERT_TRUE(kvtest::waitUntil([&] { return w->BstartTag == 0 && !PrgPlaying && !w->Timfor->Enabled(); }));
    }

    kv::ScopedScriptedDialogs dialogs;
    // Not owned: the pointer is fetched again in each SetUp, after a new simulation has been
    // installed.
    kv::SimCard* card = nullptr;
    std::unique_ptr<TFprg> w;
};

TEST(PrgWindowShell, OpenFlagFollowsShowAndClose)
{
    // This test runs without the fixture, so neither a panel nor a simulated card is set up for
    // it. The flag is cleared by hand because it is global.
    PrgOpen = false;
    {
        TFprg w;
        EXPECT_EQ(FindForm(FormKind::Fprg), &w);
        EXPECT_FALSE(w.isVisible()) << "hidden until opened";
        w.show();
        EXPECT_TRUE(PrgOpen.load());
        w.close();
        EXPECT_FALSE(PrgOpen.load());
        EXPECT_FALSE(w.isVisible());
    }
    // Closing only hides the window and clears the flag. The window leaves the list of forms when
    // it is destroyed, which is why the block has to end before this check.
    EXPECT_EQ(FindForm(FormKind::Fprg), nullptr);
}

TEST_F(PrgWindow, FirstRunOpensEightBitOnTheLineInputInRawMode)
{
    // A one-time request: the opening puts the window at 30, 30 and clears the flag, so the second
    // window below falls back to 100, 100.
    ResetPrgPos = true;
    Open();
    EXPECT_TRUE(PrgOpen);
    EXPECT_EQ(w->pos(), QPoint(30, 30));
    EXPECT_FALSE(ResetPrgPos);
    EXPECT_TRUE(w->N8d->isChecked());
    EXPECT_EQ(PrgBits.load(), 8);
    EXPECT_TRUE(w->Nbf->isChecked());
    EXPECT_EQ(w->NclbTag, 2);
    EXPECT_TRUE(w->Nclb_[2]->isChecked());
    ASSERT_EQ(w->CBprg->count(), 1);
    EXPECT_EQ(w->CBprg->itemText(0), "New");
    EXPECT_EQ(w->windowTitle(), "Генератор прогр.  [лин. вход]");
    EXPECT_EQ(w->GBdb->title(), "Ослабление сигнала  [mixer]");
    EXPECT_EQ(w->Bstart->text(), "пуск");
    EXPECT_EQ(w->LINF->text(), "max dB>");
    EXPECT_EQ(w->Lsin->text(), "sin 0");
    // Without a calibration grid the slider carries the raw line value. With a grid its range is
    // the number of steps less one, as the grid tests show.
    EXPECT_EQ(w->TBwav->maximum(), 65535);
    EXPECT_EQ(BufPrg, 6);
    w->close();
    EXPECT_FALSE(PrgOpen);

    // Later openings without stored keys: 100, 100.
    std::filesystem::remove("metrology.ini");
    // The settings file had to be removed after the first window closed, because the close stores
    // the position and this window would open there. The first window still exists here, closed.
    TFprg again;
    again.show();
    EXPECT_EQ(again.pos(), QPoint(100, 100));
    again.close();
}

TEST_F(PrgWindow, BufferSettingIsKeptWithinTheSlidersRange)
{
    // The usable range is 1 to 43. Zero and negative values become 1, 44 and a million become 43,
    // and 7 passes unchanged.
    for (auto [stored, used] : {std::pair{"0", 1}, {"-5", 1}, {"44", 43}, {"1000000", 43}, {"7", 7}}) {
        Ini({}, "[Ftun" + F1->CardKey().toStdString() + "buf]\r\nbfprg=" + stored + "\r\n");
        Open();
        EXPECT_EQ(BufPrg, used) << stored;
        w->close();
        w.reset();
    }
    // BufPrg outlives the window and holds 7 from the last row, so it is put back before another
    // test runs.
    BufPrg = 6;
}

// One faulty program with the message it must give and the place the memo must select. A length of
// 0 stands for a bare cursor where something is missing at the end of the line.
struct FaultCase {
    const char* typed;
    const char* text;
    int line, start, length;  // selection in the line (0-based start)
};

TEST_F(PrgWindow, FaultIsShownAtItsPlaceAndTheCorrectedProgramPlays)
{
    Open();
    // Positions count in the normalised text, with spaces removed and letters in upper case. The
    // last row's second line becomes T500_-1,9_X, where X is character 10. In S1000__100 character
    // 6 is the second underscore, standing where the level should be. In S1000_0_100_5 the whole
    // rest from character 8, 100_5, is marked.
    const FaultCase cases[] = {
        {"S5_0_100", "Ошибка диапазона частоты сигнала 10-18000гц (0-нет сигнала)", 0, 1, 1},
        {"S1000_0_100\nS1000__100", "Ошибка диапзона dB сигнала  min=-70dB  max=0dB", 1, 6, 1},
        {"S1000", "Ошибка диапзона dB сигнала  min=-70dB  max=0dB", 0, 5, 0},
        {"X1000_0_100", "Ошибка символа сигнала", 0, 0, 1},
        {"S1000_0_100_5", "Ошибка символа время звучания сигнала (шаг 1ms)", 0, 8, 5},
        {"s 1000 _ 0 _ 100\nt500_-1,9_x", "Ошибка символа время звучания сигнала (шаг 1ms)", 1, 10, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(QString::fromUtf8(c.typed));
        w->BstartClick();
        EXPECT_EQ(w->BstartTag, 0) << "nothing played";
        EXPECT_EQ(w->LINF->text(), QString::fromUtf8(c.text));
        EXPECT_FALSE(w->Lsin->isVisible());
        EXPECT_TRUE(w->Timerr->Enabled());
        const QTextCursor cur = w->Mprg->textCursor();
        EXPECT_EQ(cur.block().blockNumber(), c.line);
        // Cursor positions count from the start of the document, so the start of the line is
        // subtracted to get a column.
        EXPECT_EQ(cur.selectionStart() - cur.block().position(), c.start);
        EXPECT_EQ(cur.selectionEnd() - cur.selectionStart(), c.length);
    }
    // The normalisation stays in the memo.
    EXPECT_EQ(w->Mprg->toPlainText(), "S1000_0_100\nT500_-1,9_X");

    // Blinking: bold, regular, bold, regular, bold, then regular for good.
    w->Timerr->setEnabled(false);
    // ShowInfo starts a new blinking sequence, and the handler is then called directly so that the
    // styles do not depend on timing. Five calls alternate the style, the sixth settles on
    // regular, and the seventh shows that it stays there.
    w->ShowInfo(false, QStringLiteral("x"));
    std::vector<bool> styles;
    for (int i = 0; i < 7; ++i) {
        w->TimerrTimer();
        styles.push_back(w->LINF->font().bold());
    }
    EXPECT_EQ(styles, (std::vector<bool>{true, false, true, false, true, false, false}));
    EXPECT_FALSE(w->Timerr->Enabled());
    EXPECT_EQ(w->LINF->text(), "x") << "the text stays until the panel is switched back";
    w->Panel1DblClick();
    EXPECT_EQ(w->LINF->text(), "max dB>");

    // Corrected, the program plays once at the card: exactly the working file's samples.
    Type(QStringLiteral("S1000_0_100\nT500_-1,9_50"));
    card->StartRecording();
    PlayOnce();
    EXPECT_EQ(w->Bstart->text(), "пуск");
    EXPECT_TRUE(w->Lsin->isVisible());
    EXPECT_EQ(w->MprgTag, 0);
    const std::string file = kvtest::readFile("gen_temp.wav");
    // 44 bytes of header, then 100 ms and 50 ms at 44100 samples a second, which is 4410 and 2205
    // samples of one byte each.
    ASSERT_EQ(file.size(), 44u + 4410u + 2205u) << "8-bit samples on a first run";
    const std::string pcm = card->RecordedPcm();
    // The card may have been given more than the program, since the last buffer is padded with
    // silence. Only the leading part is compared with the file.
    ASSERT_GE(pcm.size(), file.size() - 44);
    EXPECT_EQ(pcm.substr(0, file.size() - 44), file.substr(44));
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(PrgWindow, StartWithoutChangesReplaysAndReportsAMissingWorkingFile)
{
    Open();
    Type(QStringLiteral("S1000_0_20"));
    PlayOnce();
    const std::string first = kvtest::readFile("gen_temp.wav");
    ASSERT_FALSE(first.empty());
    // Unchanged: the file is played again as it is (not written anew).
    kvtest::writeFile("gen_temp.wav", first.substr(0, 44) + std::string(first.size() - 44, '\x90'));
    // The file now has its old header and length but constant data. A new synthesis would have
    // brought the sine back, so hearing these bytes at the card proves that the unchanged program
    // was not written again.
    card->StartRecording();
    PlayOnce();
    EXPECT_EQ(card->RecordedPcm().substr(0, 10), std::string(10, '\x90'));

    std::filesystem::remove("gen_temp.wav");
    // The start itself still succeeds, because it has nothing to synthesise. The playing thread
    // then finds no file, and the window shows the message when it handles that end. MprgTag
    // becomes 1, so the next start writes the file anew.
    PlayOnce();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], QStringLiteral("Нет рабочего файл генератора\n\r") + TFprg::WorkFilePath());
    EXPECT_EQ(w->MprgTag, 1) << "the next start synthesises again";
    PlayOnce();
    EXPECT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists("gen_temp.wav"));
}

TEST_F(PrgWindow, WorkingFileBusyOrTooShortAtTheStart)
{
    Open();
    // Held by another opener: the synthesis fails, nothing plays, the next start tries again.
    Type(QStringLiteral("S1000_0_20"));
    {
        // The block limits how long the file is held: the PlayOnce after it needs the file
        // released. The empty file written next gives the holder something to open.
        prg::WorkFile holder;
        kvtest::writeFile("gen_temp.wav", "");
        ASSERT_TRUE(holder.Open(prg::WorkFileName, prg::WorkFile::Mode::ReadWrite));
        // Called directly instead of through PlayOnce, which requires that playback has started.
        w->BstartClick();
        EXPECT_EQ(w->BstartTag, 0);
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{prg::BusyMessage(8)});
        EXPECT_EQ(w->MprgTag, 1);
    }
    PlayOnce();
    EXPECT_EQ(dialogs->texts().size(), 1u);
    // 20 ms at 44100 samples a second are 882 samples, one byte each after the 44 byte header.
    EXPECT_EQ(kvtest::readFile("gen_temp.wav").size(), 44u + 882u);

    // A program that ends at its first line leaves just the header: too little to play.
    Type(QStringLiteral("* nothing yet\nS1000_0_20"));
    // A first line starting with an asterisk ends the program there, so the synthesis succeeds
    // with no samples at all. The shortage shows only when the thread tries to play the file.
    PlayOnce();
    ASSERT_EQ(dialogs->texts().size(), 2u);
    EXPECT_EQ(dialogs->texts()[1],
              QStringLiteral("Мало данных для воспроизведения в рабочем файле генератора\n\r") + TFprg::WorkFilePath());
    EXPECT_EQ(w->MprgTag, 1);
}

TEST_F(PrgWindow, EndlessProgramRunsUntilStoppedAndTheCloseWaitsForIt)
{
    Open();
    // Set after Open, because opening the window loads this setting from the file and would
    // replace it.
    BufPrg = 1;
    w->N16dClick();
    Type(QStringLiteral("S1000_0_60\nREPEAT"));
    w->BstartClick();
    EXPECT_EQ(w->Bstart->text(), "cтоп");
    EXPECT_FALSE(w->N16d->isEnabled());
    EXPECT_FALSE(w->Nbf->isEnabled());
    ASSERT_TRUE(kvtest::waitUntil([] { return PrgPlaying.load(); }));
    EXPECT_TRUE(PrgRepeatOn);
    // Seamless: 2646 samples a pass, 1024-sample buffers: E = 1024 + 598 samples, then one buffer.
    ASSERT_TRUE(kvtest::waitUntil([&] { return card->BufferLog().size() >= 4; }));
    const auto log = card->BufferLog();
    // In bytes, a pass is 2646 * 2 = 5292 = 2 * 2048 + 1196. The first buffer takes one full
    // buffer and the remainder, 2048 + 1196 = 3244, and the second takes the other 2048. The third
    // entry is 3244 again because the next pass has begun.
    EXPECT_EQ(log[0].bytes, 3244u);
    EXPECT_EQ(log[1].bytes, 2048u);
    EXPECT_EQ(log[2].bytes, 3244u);
    w->BstartClick();  // stop
    EXPECT_EQ(w->BstartTag, 0);
    // The stop clears BstartTag at once, but the button's text and the disabled menu items come
    // back only after the thread has ended, so this has to be waited for.
    ASSERT_TRUE(kvtest::waitUntil([&] { return w->Bstart->text() == "пуск"; }));
    EXPECT_TRUE(w->N16d->isEnabled());

    // Playing when the window closes: the close stops it and waits.
    w->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([] { return PrgPlaying.load(); }));
    w->close();
    // Checked without waiting: the close must not return before the thread has stopped.
    EXPECT_FALSE(PrgPlaying);
    EXPECT_FALSE(PrgOpen);
    BufPrg = 6;
}

TEST_F(PrgWindow, TemplateButtonsAndHelp)
{
    Open();
    // Taken after Open, because the window rewrites the template to suit the output level; in the
    // grid test it becomes s1000_+2,5_1000.
    const QString t = CmdTemplate;
    w->BplusClick();
    EXPECT_EQ(w->Mprg->toPlainText(), "") << "nothing to join";
    w->BsinClick();
    EXPECT_EQ(w->MemoLines(), QStringList{t});
    w->BplusClick();
    w->BplusClick();
    // The first click ends the command with an equals sign, and the second starts the next line
    // with one. The template button then completes that started line instead of adding another.
    EXPECT_EQ(w->MemoLines(), (QStringList{t + "=", "="}));
    w->BsinClick();
    EXPECT_EQ(w->MemoLines(), (QStringList{t + "=", "=" + t}));
    Type(QStringLiteral("S1000_0_10\n\n"));
    w->BsinClick();
    EXPECT_EQ(w->MemoLines(), QStringList{"S1000_0_10"}) << "an empty last line is deleted";

    Type(QStringLiteral("edited"));
    // The help text takes the memo's place and the program is kept aside, with the memo read-only
    // so that the help cannot be edited. A second click, or a save, brings the program back.
    w->SBhelpClick();
    EXPECT_EQ(w->SBhelpTag, 1);
    EXPECT_TRUE(w->Mprg->isReadOnly());
    EXPECT_TRUE(w->Mprg->toPlainText().startsWith(" ПРАВИЛА РАБОТЫ С ПРОГРАММОЙ\n \n Кнопка \"C\""));
    EXPECT_TRUE(w->Mprg->toPlainText().contains(" " + t + "  -шаблон команды сигнала"));
    EXPECT_TRUE(w->Mprg->toPlainText().endsWith("            комментарии"));
    w->SBhelpClick();
    EXPECT_EQ(w->Mprg->toPlainText(), "edited");
    EXPECT_FALSE(w->Mprg->isReadOnly());
    // Saving while the help is shown saves the program, not the help.
    w->SBhelpClick();
    dialogs->inputAnswers = {QString("kept")};
    w->BsaveClick();
    EXPECT_EQ(kvtest::readFile("prog_txt/kept_2.txt"), "edited\r\n");
    EXPECT_EQ(w->SBhelpTag, 0);
    EXPECT_EQ(w->Mprg->toPlainText(), "edited");
    dialogs->shown.clear();
    // The edit is still an unsaved change: the close asks.
    dialogs->yesNoAnswers.push_back(false);
    w->close();
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Сохранить изменения программы"});
}

TEST_F(PrgWindow, LibrarySaveLoadDelete)
{
    Open();
    Type(QStringLiteral("S1000_0_100"));
    // The blank name is refused and asked for again. The second one is stored without its outer
    // spaces, as test.
    dialogs->inputAnswers = {QString("   "), QString(" test ")};
    w->BsaveClick();
    EXPECT_EQ(dialogs->shown.size(), 2u) << "an empty name asks again";
    ASSERT_EQ(w->CBprg->count(), 2);
    EXPECT_EQ(w->CBprg->itemText(1), "test");
    EXPECT_EQ(w->CBprg->currentIndex(), 1);
    // CBprgTag holds the list index of the program that is loaded, with 0 for the new one. It is
    // what decides whether a save writes straight to the program's file or asks for a name.
    EXPECT_EQ(w->CBprgTag, 1);
    EXPECT_EQ(kvtest::readFile("prog_txt/test_2.txt"), "S1000_0_100\r\n");
    kv::IniFile ini;
    const QString sec = QString::fromStdString(PrgSectionName());
    // The list is stored as one value with %& after each item, the last one included. The level
    // keys below are built from a control's name, the program's name and _2, which is why a name
    // must not contain characters that would break a key or the list.
    EXPECT_EQ(ini.ReadString(sec, "CBprg_2", ""), "New%&test%&");
    EXPECT_EQ(ini.ReadString(sec, "Nmixertest_2", ""), "1");
    EXPECT_EQ(ini.ReadString(sec, "Nrntest_2", ""), "0");
    EXPECT_EQ(ini.ReadString(sec, "TBwavmxtest_2", ""), "65535");

    // Saving the loaded program writes its file without a question.
    Type(QStringLiteral("S2000_0_100"));
    dialogs->shown.clear();
    w->BsaveClick();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(kvtest::readFile("prog_txt/test_2.txt"), "S2000_0_100\r\n");

    // A new program under a taken name asks before it overwrites and adds no second item.
    w->BclearClick();
    EXPECT_EQ(w->CBprgTag, 0);
    Type(QStringLiteral("S3000_0_100"));
    // The first answer meets the existing file and overwriting is declined, so the name is asked
    // for again. The second time the same name is given and overwriting is accepted.
    dialogs->inputAnswers = {QString("test"), QString("test")};
    dialogs->yesNoAnswers = {false, true};
    w->BsaveClick();
    EXPECT_EQ(w->CBprg->count(), 2);
    EXPECT_EQ(w->CBprgTag, 1);
    EXPECT_EQ(kvtest::readFile("prog_txt/test_2.txt"), "S3000_0_100\r\n");

    // Choosing: the list item loads its file; unsaved edits ask first.
    w->BclearClick();
    Type(QStringLiteral("S4000_0_100"));
    // Marks the typed text as saved, so the change of program below has nothing to ask about.
    w->SavedText = w->Mprg->toPlainText();
    w->CBprg->setCurrentIndex(1);
    // Setting the index alone does not load anything. The test calls the handler as the window
    // would after a user's choice.
    w->CBprgChange();
    EXPECT_EQ(w->Mprg->toPlainText(), "S3000_0_100");
    EXPECT_EQ(w->CBprgTag, 1);
    Type(QStringLiteral("S5000_0_100"));
    dialogs->shown.clear();
    dialogs->yesNoAnswers = {false};
    w->CBprg->setCurrentIndex(0);
    w->CBprgChange();
    EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Сохранить изменения программы"});
    EXPECT_EQ(w->Mprg->toPlainText(), "") << "the edit is dropped";
    EXPECT_EQ(kvtest::readFile("prog_txt/test_2.txt"), "S3000_0_100\r\n");

    // Delete: one click does nothing, a click after the window closed counts as the first,
    // a second click within it deletes item, file and keys.
    w->CBprg->setCurrentIndex(1);
    w->CBprgChange();
    w->BdelClick();
    EXPECT_EQ(w->CBprg->count(), 2);
    EXPECT_TRUE(w->Timdel->Enabled());
    // Stands for the end of the waiting time after the first click. The click that follows counts
    // as a first one again, and only the one after it deletes.
    w->TimdelTimer();  // 3 s passed
    w->BdelClick();
    EXPECT_EQ(w->CBprg->count(), 2);
    w->BdelClick();
    EXPECT_EQ(w->CBprg->count(), 1);
    EXPECT_EQ(w->CBprgTag, 0);
    EXPECT_EQ(w->Mprg->toPlainText(), "");
    EXPECT_FALSE(std::filesystem::exists("prog_txt/test_2.txt"));
    kv::IniFile after;
    EXPECT_EQ(after.ReadString(sec, "CBprg_2", ""), "New%&");
    EXPECT_FALSE(after.ValueExists(sec, "Nmixertest_2"));
    EXPECT_FALSE(after.ValueExists(sec, "TBwavmxtest_2"));
    EXPECT_FALSE(after.ValueExists(sec, "Nrntest_2"));
    w->BdelClick();
    w->BdelClick();
    EXPECT_EQ(w->CBprg->count(), 1) << "item 0 is never deleted";
}

TEST_F(PrgWindow, RefusedNamesAskAgain)
{
    Open();
    // The refused characters would act as path separators or parent folders, break the %& list or
    // an ini key, or, as with the last name of the first row, have no place in code page 1251. The
    // new program's name is refused in any letter case.
    Type(QStringLiteral("S1000_0_100"));
    // "=" and brackets would break the program's level keys; "New" is the new program's item.
    const char* bad[] = {"a/b", "a\\b", "..", "x..y", "50%", "a&b", "tab\tname", "cr\rname", "名前",
                         "a=b", "[x", "y]", "New", "new"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        dialogs->shown.clear();
        // The empty second answer cancels the repeated question, which ends the save. Without it
        // the loop of refusal and question would have no scripted way out.
        dialogs->inputAnswers = {QString::fromUtf8(name), std::nullopt};
        w->BsaveClick();
        ASSERT_EQ(dialogs->shown.size(), 3u) << "name, refusal, name again";
        EXPECT_EQ(dialogs->shown[1].kind, kv::ScriptedDialogs::Kind::Message);
        EXPECT_TRUE(dialogs->shown[1].text.startsWith("Недопустимое имя программы: "));
        EXPECT_EQ(w->CBprg->count(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists("prog_txt"));
    // An empty result means that the name is accepted. Cyrillic letters, spaces and a single dot
    // pass; only two dots in a row are refused.
    EXPECT_TRUE(PrgNameFault(QStringLiteral("тест 1.5")).isEmpty());
    EXPECT_TRUE(PrgNameFault(QStringLiteral("what?")).isEmpty());
}

TEST_F(PrgWindow, StoredNamesPassTheRuleOfTypedNames)
{
    // A hostile settings file: a name leading out of "prog_txt", one that breaks keys, a second
    // "New", and a good one. The refused ones are named once and never opened or deleted.
    kvtest::writeFile("victim_2.txt", "S1000_0_100\r\n");
    std::filesystem::create_directory("prog_txt");
    kvtest::writeFile("prog_txt/ok_2.txt", "S2000_0_100\r\n");
    // The stored selection counts all stored items, refused ones too. In the list below ok is item
    // 5, and once the four bad names are dropped it is item 1. A selection of 1 pointed at a
    // refused name and falls back to 0, the new program.
    struct Row {
        int storedSelection;
        int shown;  // the selection in the window
        const char* memo;
    } rows[] = {{1, 0, ""}, {5, 1, "S2000_0_100"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.storedSelection);
        Ini({}, "[" + PrgSectionName() + "]\r\nCBprg_2=New%&../victim%&a=b%&New%&%&ok%&\r\nCbind_2="
                    + std::to_string(r.storedSelection) + "\r\n");
        dialogs->shown.clear();
        Open();
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Недопустимое имя программы в списке\n\r\"../victim\"\n\r"
                                                         "\"a=b\"\n\r\"New\"\n\r\"\"\n\r"
                                                         "имена программ будут удалены из списка"});
        ASSERT_EQ(w->CBprg->count(), 2);
        EXPECT_EQ(w->CBprg->itemText(1), "ok");
        EXPECT_EQ(w->CBprg->currentIndex(), r.shown);
        EXPECT_EQ(w->CBprgTag, r.shown);
        EXPECT_EQ(w->Mprg->toPlainText(), r.memo);
        // Deleting what is shown touches only its own file.
        w->CBprg->setCurrentIndex(1);
        w->CBprgChange();
        w->BdelClick();
        w->BdelClick();
        EXPECT_FALSE(std::filesystem::exists("prog_txt/ok_2.txt"));
        // With the suffix added, ../victim seen from prog_txt would be exactly this file. Its
        // unchanged contents show that the refused name was not used as a path.
        EXPECT_EQ(kvtest::readFile("victim_2.txt"), "S1000_0_100\r\n");
        w->close();
        w.reset();
        kv::IniFile ini;
        EXPECT_EQ(ini.ReadString(QString::fromStdString(PrgSectionName()), "CBprg_2", ""), "New%&");
        // The clicks above deleted the file, and the next row needs it again.
        kvtest::writeFile("prog_txt/ok_2.txt", "S2000_0_100\r\n");
    }
}

TEST_F(PrgWindow, FailedSaveOfANewProgramAddsNoItem)
{
    // "prog_txt" is a file here: the folder cannot be made and the program file not written.
    kvtest::writeFile("prog_txt", "");
    Open();
    Type(QStringLiteral("S1000_0_100"));
    dialogs->inputAnswers = {QString("test")};
    w->BsaveClick();
    // The name question and the failure message. The list item is added only after the file has
    // been written, so a failed save leaves the list, the selection and the typed text as they
    // were.
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_TRUE(dialogs->shown[1].text.startsWith("Не удалось записать файл программы")) << dialogs->shown[1].text.toStdString();
    EXPECT_EQ(w->CBprg->count(), 1);
    EXPECT_EQ(w->CBprg->currentIndex(), 0);
    EXPECT_EQ(w->CBprgTag, 0);
    EXPECT_EQ(w->Mprg->toPlainText(), "S1000_0_100") << "the typed program stays";
    // Once the folder can be made, the same save goes through.
    std::filesystem::remove("prog_txt");
    dialogs->inputAnswers = {QString("test")};
    w->BsaveClick();
    ASSERT_EQ(w->CBprg->count(), 2);
    EXPECT_EQ(w->CBprgTag, 1);
    EXPECT_EQ(kvtest::readFile("prog_txt/test_2.txt"), "S1000_0_100\r\n");
}

TEST_F(PrgWindow, SpecialAndHugeProgramFilesAreRefused)
{
    // A FIFO would block the main thread in open(), a link to /dev/zero would be read until the
    // memory runs out; neither is read, nor a file larger than the memo takes.
    std::filesystem::create_directory("prog_txt");
    ASSERT_EQ(::mkfifo("prog_txt/fifo_2.txt", 0600), 0);
    std::filesystem::create_symlink("/dev/zero", "prog_txt/zero_2.txt");
    // One byte over the limit. The next file is filled to two bytes below it, and the line end
    // brings it to the limit exactly, so the two files test both sides of the boundary.
    kvtest::writeFile("prog_txt/big_2.txt", std::string(std::size_t(PrgMaxFileBytes) + 1, 'S'));
    std::string most(std::size_t(PrgMaxFileBytes) - 2, '*');
    kvtest::writeFile("prog_txt/most_2.txt", most + "\r\n");
    Ini({}, "[" + PrgSectionName() + "]\r\nCBprg_2=New%&fifo%&zero%&big%&most%&\r\n");
    Open();
    const char* const byteLimit = "Файл программы больше 1048576 байт";
    struct Row {
        const char* name;
        const char* first;  // the message's first line
    } rows[] = {{"fifo", "Файл программы не является обычным файлом"},
                {"zero", "Файл программы не является обычным файлом"},
                {"big", byteLimit}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dialogs->shown.clear();
        // Always index 1: each refused program is removed from the list, so the next one moves up
        // into its place. After the three rows the same index holds the file at the limit.
        w->CBprg->setCurrentIndex(1);
        ASSERT_EQ(w->CBprg->currentText(), r.name);
        w->CBprgChange();
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{QString::fromUtf8(r.first) + "\n\r" + r.name
                                                         + "_2\n\rимя программы будет удалено из списка"});
        EXPECT_EQ(w->CBprgTag, 0);
        EXPECT_EQ(w->Mprg->toPlainText(), "");
    }
    // A file at the limit is read.
    dialogs->shown.clear();
    w->CBprg->setCurrentIndex(1);
    w->CBprgChange();
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(w->CBprgTag, 1);
    // The memo holds the text without its line end, so two bytes fewer than the file.
    EXPECT_EQ(w->Mprg->toPlainText().size(), most.size());
}

TEST_F(PrgWindow, TextColourStaysTheDesktopsWindowText)
{
    Open();
    w->close();
    // The colour is stored as a symbolic system value and not as the shade it had on this desktop.
    // Were the actual shade stored, a window saved under a light desktop could become unreadable
    // under a dark one.
    EXPECT_NE(kvtest::readFile("metrology.ini").find("colortext=-16777208\r\n"), std::string::npos);
    // Under a dark desktop the stored system colour comes back as the desktop's text colour.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, Qt::black);
    // Must come before the window is built, since the stored colour is turned into a real one for
    // the memo then.
    QApplication::setPalette(dark);
    w = std::make_unique<TFprg>();
    w->show();
    EXPECT_EQ(w->Mprg->palette().color(QPalette::Text), QColor(Qt::white));
    w->close();
    // The palette belongs to the whole application and would carry over into later tests. The
    // check above is an EXPECT, so a failure there still reaches this line.
    QApplication::setPalette(before);
    EXPECT_NE(kvtest::readFile("metrology.ini").find("colortext=-16777208\r\n"), std::string::npos);
}

TEST_F(PrgWindow, OnlyTheUsersEditsAskBeforeTheClose)
{
    // Bytes the memo does not keep as they are: the start rewrites the lines it checks, which
    // is no edit of the user's.
    std::string junk;
    // Every byte value once, including zero, line ends and bytes above 127, followed by a line
    // that is a valid command.
    for (int i = 0; i < 256; ++i)
        junk += char(i);
    junk += "\r\ns1000_0_100\r\n";
    std::filesystem::create_directory("prog_txt");
    kvtest::writeFile("prog_txt/junk_2.txt", junk);
    Ini({}, "[" + PrgSectionName() + "]\r\nCBprg_2=New%&junk%&\r\nCbind_2=1\r\n");
    // Both rounds use the same file and settings. The second relies on the first having stored the
    // list and selection again at its close and left the program file alone.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        Open();
        ASSERT_EQ(w->CBprgTag, 1);
        if (edited)
            w->Mprg->appendPlainText(QStringLiteral("s2000_0_100"));
        // The check rewrites the lines it reads, so the memo changes even though nobody typed. The
        // close must tell this from the appended line, which is a real edit.
        w->BstartClick();
        ASSERT_EQ(w->BstartTag, 0) << "the junk does not pass the check";
        dialogs->shown.clear();
        dialogs->yesNoAnswers = {false};
        w->close();
        w.reset();
        EXPECT_EQ(dialogs->texts().size(), edited ? 1u : 0u);
        EXPECT_EQ(kvtest::readFile("prog_txt/junk_2.txt"), junk);
    }
}

TEST_F(PrgWindow, MissingProgramFileLeavesTheList)
{
    // The stored selection points at the program whose file is absent. That name is dropped, the
    // window falls back to the new program, and kept moves from index 2 to 1.
    Ini({}, "[" + PrgSectionName() + "]\r\nCBprg_2=New%&gone%&kept%&\r\nCbind_2=1\r\n");
    std::filesystem::create_directory("prog_txt");
    kvtest::writeFile("prog_txt/kept_2.txt", "S1000_0_100\r\nREPEAT\r\n");
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Нет файла программы\n\rgone_2\n\rимя программы будет удалено из списка");
    EXPECT_EQ(w->CBprg->count(), 2);
    EXPECT_EQ(w->CBprg->currentIndex(), 0);
    EXPECT_EQ(w->CBprgTag, 0);
    w->CBprg->setCurrentIndex(1);
    w->CBprgChange();
    EXPECT_EQ(w->MemoLines(), (QStringList{"S1000_0_100", "REPEAT"}));
}

TEST_F(PrgWindow, SettingsRoundTrip)
{
    Open();
    w->N16dClick();
    w->Nbf->trigger();
    EXPECT_FALSE(w->Nbf->isChecked());
    w->NclbClick(0);
    EXPECT_EQ(w->windowTitle(), "Генератор прогр.  [wave вход]");
    // Family, size, colour and style in that order. They come back in the settings file as
    // nametext, sizetext=11, colortext=255 and styletext=1, and the style shows as bold after
    // reopening.
    dialogs->fontAnswers.push_back(kv::FontChoice{QStringLiteral("DejaVu Sans"), 11, 255, 1});
    w->NtxtClick();
    w->move(140, 90);
    w->resize(500, 420);
    w->close();
    const std::string text = kvtest::readFile("metrology.ini");
    for (const char* line : {"FprgT=90", "FprgL=140", "FprgW=500", "FprgH=420", "colortext=255", "sizetext=11",
                             "nametext=DejaVu Sans", "styletext=1", "N16d=1", "Bf=0", "Nclb=0", "Cbind_0=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    w = std::make_unique<TFprg>();
    w->show();
    EXPECT_EQ(w->pos(), QPoint(140, 90));
    EXPECT_EQ(w->size(), QSize(500, 420));
    EXPECT_TRUE(w->N16d->isChecked());
    EXPECT_FALSE(w->Nbf->isChecked());
    EXPECT_EQ(w->NclbTag, 0);
    EXPECT_EQ(w->Mprg->font().pointSize(), 11);
    EXPECT_TRUE(w->Mprg->font().bold());
    w->close();
    w.reset();

    // Nothing is written once the card has failed.
    std::filesystem::remove("metrology.ini");
    dialogs->shown.clear();
    // Stands for a card that has failed. The window then neither asks about the typed program nor
    // recreates the settings file removed just before.
    MixerError = true;
    {
        TFprg third;
        third.show();
        third.Mprg->setPlainText("S1000_0_10");
        third.close();
    }
    MixerError = false;
    EXPECT_EQ(kvtest::readFile("metrology.ini"), "");
    EXPECT_TRUE(dialogs->texts().empty()) << "no question either";
}

// A fault text, its blinking and the levels brought back by a double click stay within the
// window's width, so the width stored at the close is the one it opened with.
TEST_F(PrgWindow, InfoPanelTextsDoNotWidenTheWindow)
{
    for (int size : {8, 12}) {
        SCOPED_TRACE(size);
        ProgramFontSize = size;
        // Rewriting the file also removes the width stored in the previous round, so the window
        // sizes itself for the new font.
        Ini(kGrid); // a first opening: the window takes its own size
        Open();
        QApplication::processEvents();
        const int opened = w->width();
        // A changed label posts layout requests, and handling those may post a resize in turn. One
        // round of events could read the width too early.
        auto settled = [&] {
            for (int i = 0; i < 3; ++i)
                QApplication::processEvents();
            return w->width();
        };
        // The longest fault text of the checker.
        Type(QStringLiteral("S5_0_100"));
        w->BstartClick();
        ASSERT_FALSE(w->Lsin->isVisible());
        EXPECT_EQ(settled(), opened) << "fault shown";
        // Six ticks cover the whole blinking, including the return to regular. The bold steps
        // matter most, because bold text takes more room.
        for (int i = 0; i < 6; ++i) {
            w->TimerrTimer();
            EXPECT_EQ(settled(), opened) << "blink " << i;
        }
        w->Panel1DblClick();
        EXPECT_TRUE(w->Lsin->isVisible());
        EXPECT_EQ(settled(), opened) << "levels back";
        // Long level texts wrap too.
        w->Lsin->setText(QStringLiteral("sin -69,75 sin -69,75 sin -69,75 sin -69,75"));
        EXPECT_EQ(settled(), opened) << "long level";
        w->close();
        const std::string text = kvtest::readFile("metrology.ini");
        // The line end is part of the search so that a longer number starting with the same digits
        // does not match.
        EXPECT_NE(text.find("FprgW=" + std::to_string(opened) + "\r\n"), std::string::npos) << text;
        w.reset();
    }
    ProgramFontSize = 8;
}

TEST_F(PrgWindow, GridModeSetsTheStepsOnTheMixerLines)
{
    Ini(kGrid);
    Open();
    EXPECT_DOUBLE_EQ(PrgMaxLevelDb, 2.5);
    EXPECT_EQ(PrgGenDig, 22100);
    ASSERT_EQ(w->CBdb->count(), 4);
    // The list shows each step relative to the grid's first value: 2.5, 0, -3.5 and -10 become 0,
    // -2.5, -6 and -12.5.
    EXPECT_EQ(w->CBdb->itemText(1), "-2,5");
    EXPECT_EQ(w->CBdb->itemText(2), "-6");
    EXPECT_EQ(w->CBdb->itemText(3), "-12,5");
    EXPECT_EQ(w->TBwav->maximum(), 3);
    EXPECT_EQ(w->TBwav->value(), 3);
    EXPECT_EQ(MasterLine(card), 65535);
    // The slider runs against the list: 3 is the loudest step, list index 0. A value of 1 is index
    // 3 - 1 = 2, which takes the third stored position, 40000. The wave line stays at full scale,
    // so only the chosen control attenuates.
    w->TBwav->setValue(1);
    EXPECT_EQ(MasterLine(card), 40000);
    EXPECT_EQ(WaveLine(card), 65535);
    EXPECT_EQ(w->CBdb->currentIndex(), 2);
    // The labels give the highest level a program may ask for, which is the grid's first value of
    // 2.5 and does not follow the slider. The noise limit also depends on the sample size, hence
    // its change at 16 bits below.
    EXPECT_EQ(w->Lsin->text(), "sin +2,5");
    EXPECT_EQ(w->Ltr->text(), "тр. +0,7");
    EXPECT_EQ(w->Lrec->text(), "пр. +5,25");
    EXPECT_EQ(w->Lnos->text(), "шум -0,75") << "8 bit";
    w->N16dClick();
    EXPECT_EQ(w->Lnos->text(), "шум +1,5");
    EXPECT_EQ(CmdTemplate, "s1000_+2,5_1000");
    EXPECT_EQ(w->GBdb->title(), "Ослабление сигнала  [mixer   Rн-нет]");
    // The first load reports the new grid.
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_EQ(dialogs->texts()[0], "Сетка выходных уровней имя - \"линейный вход\":\n\rдиапазон R:\n\r"
                                   "регулятор \"mixer\" - без нагрузки > подключение");
    // The template plays at the grid's top and passes its own check.
    w->BsinClick();
    PlayOnce();
    EXPECT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(w->LINF->text() == "max dB>");

    // The wave control has no grid here: raw mode, the slider is the line's value.
    w->NwaveClick(w->Nwave);
    EXPECT_EQ(w->TBwav->maximum(), 65535);
    EXPECT_FALSE(w->N_[0]->isEnabled());
    w->TBwav->setValue(30000);
    EXPECT_EQ(WaveLine(card), 30000);
    EXPECT_EQ(MasterLine(card), 65535);
    // In raw mode the attenuation of a position is unknown, so the list shows question marks. Only
    // full scale is certain to be 0 dB.
    EXPECT_EQ(w->CBdb->itemText(0), "???");
    w->TBwav->setValue(65535);
    EXPECT_EQ(w->CBdb->itemText(0), "0");
    EXPECT_EQ(w->GBdb->title(), "Ослабление сигнала  [wave]");
}

TEST_F(PrgWindow, PerProgramLevelKeysComeBackWithTheProgram)
{
    Ini(kGrid, std::string("wavepl_l0=0%&-6%&\r\nwaveplpos_l0=65535%&30000%&\r\n"));
    Open();
    Type(QStringLiteral("S1000_0_100"));
    // The wave control has a grid of two steps here, so slider value 0 is the lower one, position
    // 30000. Each control has its own stored slider key, TBwavwv for wave and TBwavmx for the
    // mixer.
    w->NwaveClick(w->Nwave);
    w->TBwav->setValue(0);
    dialogs->inputAnswers = {QString("quiet")};
    w->BsaveClick();
    kv::IniFile ini;
    const QString sec = QString::fromStdString(PrgSectionName());
    EXPECT_EQ(ini.ReadString(sec, "Nmixerquiet_2", ""), "0");
    EXPECT_EQ(ini.ReadString(sec, "TBwavwvquiet_2", ""), "0");
    w->close();
    w.reset();
    dialogs->shown.clear();

    Open();
    EXPECT_EQ(w->CBprg->currentText(), "quiet");
    EXPECT_TRUE(w->Nwave->isChecked());
    EXPECT_EQ(w->TBwav->value(), 0);
    EXPECT_EQ(WaveLine(card), 30000);
    EXPECT_EQ(MasterLine(card), 65535);
    EXPECT_TRUE(dialogs->texts().empty()) << "fingerprints unchanged: no message";
    // The new program goes back to its own (default) keys.
    w->CBprg->setCurrentIndex(0);
    w->CBprgChange();
    // The new program was left with its default keys, so choosing it moves both the control and
    // the slider: back to the mixer at its loudest step, 3.
    EXPECT_TRUE(w->Nmixer->isChecked());
    EXPECT_EQ(w->TBwav->value(), 3);
}

TEST_F(PrgWindow, GridChangeWarnings)
{
    Ini(kGrid);
    Open();
    // The first opening reported the grid as new and its fingerprint is now stored. The later
    // openings are compared with it, so only real changes should bring a message.
    w->close();
    w.reset();
    dialogs->shown.clear();

    // Recalibrated: the middle value changed.
    const std::string fp = kvtest::readFile("metrology.ini");
    std::string changed = fp;
    // Six characters are replaced by six. The trailing %& makes the search find the dB list and
    // not a stored fingerprint, which holds the bare value.
    changed.replace(changed.find("-3,5%&"), 6, "-3,4%&");
    kvtest::writeFile("metrology.ini", changed);
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts()[0].endsWith("регулятор \"mixer\" - без нагрузки > подключение"));
    w->close();
    w.reset();
    dialogs->shown.clear();

    // Deleted: every grid of the input gone, the fingerprint key goes too.
    kv::IniFile ini;
    ini.EraseSection("Ftun" + F1->CardKey());
    Open();
    ASSERT_EQ(dialogs->texts().size(), 1u);
    EXPECT_TRUE(dialogs->texts()[0].endsWith("регулятор \"mixer\" - без нагрузки > удалена"));
    // Deleting the calibration must remove the fingerprint too, since it describes a grid that no
    // longer exists.
    EXPECT_FALSE(ini.ValueExists(QString::fromStdString(PrgSectionName()), "mixchl0"));
    EXPECT_EQ(w->TBwav->maximum(), 65535);
}

TEST_F(PrgWindow, DamagedGridsFallBackToRawOrAreCut)
{
    // A case with fails set must give the message and raw mode, and its step count is not used.
    // Otherwise the lists are cut to the shorter one: three levels with two positions leave two
    // steps.
    struct Case {
        const char* name;
        const char* keys;
        bool fails;
        int steps;
    } cases[] = {
        {"no gendig", "mixer_l0=2,5%&0%&\r\nmixerpos_l0=65535%&52000%&\r\n", true, 0},
        {"no positions", "mixer_l0=2,5%&0%&\r\ngendig_l0=22100\r\n", true, 0},
        {"item not a number", "mixer_l0=2,5%&x%&\r\nmixerpos_l0=65535%&52000%&\r\ngendig_l0=22100\r\n", true, 0},
        {"position not a number", "mixer_l0=2,5%&0%&\r\nmixerpos_l0=65535%&5.2%&\r\ngendig_l0=22100\r\n", true, 0},
        {"longer dB list", "mixer_l0=2,5%&0%&-1%&\r\nmixerpos_l0=65535%&52000%&\r\ngendig_l0=22100\r\n", false, 2},
        {"longer position list", "mixer_l0=2,5%&\r\nmixerpos_l0=65535%&52000%&1%&\r\ngendig_l0=22100\r\n", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(c.keys);
        dialogs->shown.clear();
        Open();
        if (c.fails) {
            ASSERT_FALSE(dialogs->texts().empty());
            EXPECT_EQ(dialogs->texts()[0], "Нет записи в ini файле для верной работы генератора\n\r"
                                           "откалибруйте заново выбираемый диапазон\n\r"
                                           "или перезапустите программируемый генератор");
            // Differs from the 22100 set up by the fixture and present in some of the rows, so it
            // shows that the fallback values were really put in place.
            EXPECT_EQ(PrgGenDig, 21200);
            EXPECT_DOUBLE_EQ(PrgMaxLevelDb, 0.0);
            EXPECT_EQ(w->TBwav->maximum(), 65535) << "raw mode";
            EXPECT_EQ(w->CBdb->count(), 1);
            EXPECT_EQ(w->GridMap[2][0], 0) << "the load is no longer offered";
            w->TBwav->setValue(1000);
            EXPECT_EQ(MasterLine(card), 1000);
        } else {
            EXPECT_EQ(w->TBwav->maximum(), c.steps - 1);
            EXPECT_EQ(w->CBdb->count(), c.steps);
            w->TBwav->setValue(0);
            // Slider value 0 is the last usable step. With two steps that is 52000; with one step
            // it is also the top, 65535.
            EXPECT_EQ(MasterLine(card), c.steps == 2 ? 52000 : 65535);
            EXPECT_EQ(WaveLine(card), 65535);
        }
        w->close();
        w.reset();
    }
}

}  // namespace

namespace {

// A saved program playing endlessly in grid mode: the marks beside the slider run while it
// plays. With KOLVANE_SCREENSHOT set (run under xvfb-run with QT_QPA_PLATFORM=xcb) the whole
// window is saved there: docs/proggen_window.png.
TEST_F(PrgWindow, PlayingProgramAnimatesTheMarks)
{
    // The stored fingerprint equals the grid's middle value, -3.5, so the grid counts as known and
    // no message interrupts the opening.
    Ini(kGrid, "[" + PrgSectionName() + "]\r\nCBprg_2=New%&два тона%&\r\nCbind_2=1\r\nN16d=1\r\nmixchl0=-3,5\r\n");
    std::filesystem::create_directory("prog_txt");
    kvtest::writeFile("prog_txt/два тона_2.txt",
                      "S1000_0_500=\r\nT3000_-6_500\r\nR440_-10,5_250\r\nS0_0_100\r\nN1000_-20_200\r\n"
                      "REPEAT\r\n* two tones, a square, a pause and noise, endlessly\r\n");
    Open();
    EXPECT_TRUE(dialogs->texts().empty()) << "the grid is known: no message";
    EXPECT_EQ(w->CBprg->currentText(), "два тона");
    w->TBwav->setValue(2);
    w->BstartClick();
    ASSERT_TRUE(kvtest::waitUntil([&] { return w->L_[2]->isVisible(); }));
    EXPECT_EQ(w->Bstart->text(), "cтоп");
    EXPECT_TRUE(PrgPlaying);
    if (const QByteArray path = qgetenv("KOLVANE_SCREENSHOT"); !path.isEmpty()) {
        w->raise();
        // The condition cannot become true, so this is simply a pause of 300 ms. The next wait
        // picks a moment when one mark is lit and the other is dark, so that the picture shows the
        // animation.
        kvtest::waitUntil([&] { return false; }, 300);  // the window manager shows it
        kvtest::waitUntil([&] { return w->L_[1]->isVisible() && !w->L_[2]->isVisible(); });
        EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(path)));
    }
    w->BstartClick();
    // The marks are hidden only when the window has handled the end of playback, so the test waits
    // for its timer as well as for the thread.
    ASSERT_TRUE(kvtest::waitUntil([&] { return !PrgPlaying && !w->Timfor->Enabled(); }));
    for (QLabel* l : w->L_)
        EXPECT_FALSE(l->isVisible());
}

}  // namespace

namespace {

// A card that stops answering (its clock stands still): the close waits a bounded time, says so
// and closes; the thread ends once the card plays again and is joined when the window goes.
TEST(PrgWindowClose, WaitForAStuckCardIsBounded)
{
    kv::ScopedScriptedDialogs dialogs;
    kv::setTimeScale(10);
    kv::SimOptions o;
    // With a manual clock no buffer completes until the test advances it, which is how the card is
    // made to stand still.
    o.manualClock = true;
    kv::audio::InstallSim(o);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    ASSERT_NE(card, nullptr);
    {
        TFprg w;
        w.show();
        w.Mprg->setPlainText(QStringLiteral("S1000_0_500\nREPEAT"));
        w.BstartClick();
        ASSERT_TRUE(kvtest::waitUntil([&] { return PrgPlaying && card->BufferLog().size() >= 2; }));
        // Marks the program as saved. Otherwise the close would first ask about it, and the
        // expected dialog would not be the only one.
        w.SavedText = w.Mprg->toPlainText();
        w.close();
        EXPECT_FALSE(PrgOpen);
        EXPECT_TRUE(PrgPlaying) << "still waiting for the card";
        EXPECT_EQ(dialogs->texts(), std::vector<QString>{"Генератор не остановился: звуковая карта не отвечает."});
        // Plays out what is queued, so the thread leaves its wait and sees the stop. This has to
        // happen before the block ends, because the window joins the thread when it is destroyed.
        card->Advance(44100);
        ASSERT_TRUE(kvtest::waitUntil([] { return !PrgPlaying.load(); }));
    }
    kv::setTimeScale(1);
}

}  // namespace
