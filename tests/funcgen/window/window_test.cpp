// The function generator window through its handlers, on the simulated card.
#include "funcgen/fg_window.h"

#include "app/state.h"
#include "funcgen/fg_play.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/time/time_scale.h"
#include "platform/time/timer.h"
#include "platform/ui/dialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <memory>

namespace {

class FgWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::audio::Use(kv::audio::BackendKind::Sim);
        card = kv::audio::CurrentSimCard();
        ASSERT_NE(card, nullptr);
        BufGen = 1;  // 1024 samples, 23 ms a buffer
        fg = std::make_unique<TFg>();
        fg->show();
    }

    void TearDown() override
    {
        fg->close();
        fg.reset();
        BufGen = 6;
    }

    // Runs the event loop until cond holds (at most `ms` real milliseconds).
    template <class Cond>
    bool WaitUntil(Cond cond, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return cond();
    }

    void TypeFrequency(const QString& text)
    {
        fg->efreq->setText(text);  // the change handler filters it
        fg->EfreqKeyDown(13);
    }

    kv::ScopedScriptedDialogs dialogs;
    kv::SimCard* card = nullptr;
    std::unique_ptr<TFg> fg;
};

TEST_F(FgWindow, OpensStopped)
{
    EXPECT_TRUE(FgOpen);
    EXPECT_EQ(fg->BstartTag, FgStopped);
    EXPECT_EQ(fg->TBfreq->value(), 2000);
    EXPECT_EQ(fg->efreq->text(), "1000");
    EXPECT_EQ(FgWave.load(), 0);
    fg->close();
    EXPECT_FALSE(FgOpen);
}

}  // namespace
