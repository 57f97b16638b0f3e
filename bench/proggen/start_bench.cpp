// From "пуск" to the first sample at the card: the programmable generator's window on the
// simulated card, a 60-line program changed before every start (so each start checks, parses and
// synthesises it), then the playback thread's first buffer. Prints the median and the worst of
// 20 starts and how the time divides (goal: under 100 ms).
#include "app/state.h"
#include "platform/audio/audio_system.h"
#include "platform/audio/sim_card.h"
#include "platform/thread/thread.h"
#include "platform/ui/dialogs.h"
#include "proggen/prg_play.h"
#include "proggen/prg_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// 60 lines: single commands of the four forms and sums over two lines.
QString Program(int variant)
{
    QStringList lines;
    const char forms[] = {'S', 'T', 'R', 'N'};
    for (int i = 0; i < 60; ++i) {
        const int freq = 200 + 37 * i + variant;
        const int ms = 60 + (i % 5) * 40;
        QString line = QStringLiteral("%1%2_-%3_%4").arg(QChar(forms[i % 4])).arg(freq).arg(3 + i % 7).arg(ms);
        if (i % 6 == 4)
            line += u'=';
        lines << line;
    }
    return lines.join(u'\n');
}

bool pumpUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        kv::Thread::checkSynchronize();
        if (t.elapsed() > limitMs)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    kv::setDialogs(kv::makeAutoDialogs());
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    kv::audio::Use(kv::audio::BackendKind::Sim);
    kv::SimCard* card = kv::audio::CurrentSimCard();
    if (!card) {
        std::fprintf(stderr, "no simulated card\n");
        return 1;
    }
    TFprg w;
    w.show();
    w.N16dClick();
    std::vector<double> total, prepare;
    for (int run = 0; run < 20; ++run) {
        w.Mprg->setPlainText(Program(run));
        card->ClearBufferLog();
        QElapsedTimer t;
        t.start();
        w.BstartClick();
        const double afterClick = t.nsecsElapsed() / 1e6;
        if (!pumpUntil([&] { return !card->BufferLog().empty(); }, 5000)) {
            std::fprintf(stderr, "no buffer reached the card\n");
            return 1;
        }
        total.push_back(t.nsecsElapsed() / 1e6);
        prepare.push_back(afterClick);
        w.BstartClick();  // stop
        pumpUntil([&] { return !PrgPlaying.load() && w.BstartTag == 0; }, 5000);
    }
    const double seconds = (QFileInfo(QStringLiteral("gen_temp.wav")).size() - 44) / 88200.0;
    w.SavedText = w.Mprg->toPlainText();
    w.close();
    std::sort(total.begin(), total.end());
    std::sort(prepare.begin(), prepare.end());
    const double median = total[total.size() / 2];
    std::printf("\"пуск\" to the first sample, 60-line program (%.2f s of 16-bit sound), 20 starts:\n"
                "  median %.1f ms, worst %.1f ms (goal: under 100 ms, %s)\n"
                "  of which check + parse + synthesis (median) %.1f ms\n",
                seconds, median, total.back(), total.back() < 100.0 ? "met" : "MISSED", prepare[prepare.size() / 2]);
    return 0;
}
