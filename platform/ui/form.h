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

    // After a new font reached the controls of a shown window (its size before is `before`):
    // the window grows to what they now need as far as its screen has room, shrinks back to
    // the size it had before an earlier growth of this kind when they need less, and is moved
    // back onto its screen where it sticks out (after its own FitOnScreen). A size the user
    // gives the window in between (one the window system reports) is kept as the size to come
    // back to.
    void FitToFont(QSize before);
    // The window's own fit to its screen (pages that scroll, say); nothing by default.
    virtual void FitOnScreen() {}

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
    // The size before a font made the window grow (invalid: not grown), and the size the
    // program last gave it: a size the window system reports other than that is the user's.
    QSize sizeBeforeFontGrowth_;
    QSize fontFitSize_;
    bool fontFitting_ = false;
};

// Lets the posted layout requests of nested layouts run (each passes a change one level up)
// and activates the window's layout, so that its size hints are those of its present fonts.
void settleLayouts(QWidget* window);

// The frame moved (and, larger than the screen, cut) so that it lies on the screen.
QRect keptOnScreen(QRect frame, QRect available);

} // namespace kv
