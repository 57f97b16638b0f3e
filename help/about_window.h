#pragma once
// The About window: product name, version, author with an e-mail link, and a Lissajous figure
// of a 1501 Hz and a 1000 Hz sine that moves on at 200 samples a frame, every 50 ms, for as
// long as the window shows. Shown modally from the help window; "закрыть" is the way out.
#include "platform/ui/form.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
namespace kv {
class Timer;
}

class TFabout : public kv::Form {
    Q_OBJECT
public:
    explicit TFabout(QWidget* parent = nullptr);
    ~TFabout() override;

    QWidget* PBabout = nullptr; // 149 x 149, shows TraceBitmap
    QLabel* Label1 = nullptr;   // "Kolvane", bold
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Lemail = nullptr;
    QPushButton* Button1 = nullptr; // "закрыть"
    kv::Timer* Timabout = nullptr;  // 50 ms while the window shows

    QImage TraceBitmap; // null outside a showing
    int CentreX = 74;
    int CentreY = 74;
    int Amplitude = 49;
    double OmegaX = 0;
    double OmegaY = 0;
    // Samples drawn since the program started; a showing goes on from here. 64 bits: at 4000 a
    // second an int would overflow after six days of an open window.
    std::int64_t SampleNo = 0;
    int LastX = 74;
    int LastY = 74;

    // One drawn segment of the figure, with its pen colour (class-library colour integer).
    struct Segment {
        QPoint from, to;
        int color;
    };
    // The figure's segments of the last frame, in drawing order.
    std::vector<Segment> LastFrame;

    // How the mail link is handed to the desktop; false when nothing took it. Tests replace it.
    std::function<bool(const QUrl&)> OpenUrl;

    void FormShow() override;
    void FormClose() override;
    void TimaboutTimer();
    void Button1Click();
    void LemailClick();

    // The link the e-mail label opens.
    static QString MailLink();
};

extern TFabout* Fabout;

// The author's address behind the e-mail label.
extern const char* const AboutEmail;
