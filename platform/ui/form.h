#pragma once
// Base of every program window. FormShow runs on a hidden-to-visible change only (not when a
// minimised window comes back); closing asks FormCloseQuery, then runs FormClose and hides the
// window (it is not destroyed). Handlers run under the error guard.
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

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool shown_ = false; // last FormShow not yet followed by a real hide
};

} // namespace kv
