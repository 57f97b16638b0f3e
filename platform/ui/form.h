#pragma once
// Base of every program window. FormShow runs on a hidden-to-visible change only (not when a
// minimised window comes back); closing asks FormCloseQuery, then runs FormClose and hides the
// window (it is not destroyed). Handlers run under the error guard. A message box opened while
// the window is being shown does not change the size and place the window was given.
#include <QWidget>

namespace kv {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    int Tag = 0;

    // Shown: the window became visible after being hidden (or never shown).
    virtual void FormShow() {}
    // Asked before closing; false keeps the window open.
    virtual bool FormCloseQuery() { return true; }
    // The close was accepted; the window hides next.
    virtual void FormClose() {}

    void setVisible(bool visible) override;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool shown_ = false; // last FormShow not yet followed by a real hide
    // While a show is under way: the size and place the program last gave the window, and
    // whether the window system has since reported others of its own.
    bool showing_ = false;
    bool sizeDisturbed_ = false, placeDisturbed_ = false;
    QSize givenSize_;
    QPoint givenPlace_;
};

} // namespace kv
