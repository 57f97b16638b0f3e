#pragma once
// The one way to modal interaction: message box, Yes/No, input line, font (with colour and
// style bits), colour. Main thread only. The service in use is, unless a test installed one:
// KOLVANE_DIALOGS=auto  — each dialog's text goes to standard error and it answers with its
//                         default (Yes/No: the given default; input, font, colour: cancel);
// KOLVANE_DIALOGS=modal — the same answers, but each dialog first runs a nested event loop for
//                         KOLVANE_DIALOGS_HOLD_MS (default 300 ms) as a real modal box does, so
//                         timers, thread calls and posted events run inside the "box";
// otherwise             — Qt dialogs.
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

enum class MessageKind { Information, Warning, Error, Confirmation };

// A font as the program stores it: colour as a class-library colour integer (BGR), style as
// bits 1 bold, 2 italic, 4 underline, 8 strike-out (see controls.h).
struct FontChoice {
    QString name;
    int size = 8; // points
    int color = 0;
    int style = 0;
    bool operator==(const FontChoice&) const = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An empty caption means the program's title.
    virtual void message(const QString& text, MessageKind kind = MessageKind::Information,
                         const QString& caption = {}) = 0;
    virtual bool yesNo(const QString& text, bool defaultYes = true, const QString& caption = {}) = 0;
    // The entered text, or nothing on cancel.
    virtual std::optional<QString> inputLine(const QString& caption, const QString& prompt,
                                             const QString& initial) = 0;
    virtual std::optional<FontChoice> chooseFont(const FontChoice& initial) = 0;
    virtual std::optional<int> chooseColor(int initial) = 0;
};

// The service in use (created on first use as described above).
Dialogs& dialogs();
// Installs a service; returns the previous one. nullptr goes back to the default choice.
std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> d);

// The service KOLVANE_DIALOGS asks for (read now).
std::unique_ptr<Dialogs> makeDefaultDialogs();
std::unique_ptr<Dialogs> makeQtDialogs();
std::unique_ptr<Dialogs> makeAutoDialogs();
// Auto answers after holdMs of a nested event loop (see KOLVANE_DIALOGS=modal).
std::unique_ptr<Dialogs> makeModalAutoDialogs(int holdMs);

// Runs a nested event loop for ms real milliseconds, as a modal box's own loop does while it
// is open (timers fire, queued thread calls run). Main thread only.
void runNestedLoop(int ms);

// For tests: records every dialog and answers from per-kind queues; an empty queue gives the
// same default answer as KOLVANE_DIALOGS=auto.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Message, YesNo, Input, Font, Color };
    struct Shown {
        Kind kind;
        MessageKind messageKind; // Message and YesNo
        QString caption;
        QString text; // message text, or the input prompt
        FontChoice font; // Font: what the dialog was given to start from
    };

    std::vector<Shown> shown;
    std::deque<bool> yesNoAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    std::deque<std::optional<FontChoice>> fontAnswers;
    std::deque<std::optional<int>> colorAnswers;
    // When above 0, every dialog runs a nested event loop this long before it answers, as a
    // real modal box would (re-entrancy shows up there).
    int holdMs = 0;

    // Texts of everything shown, in order.
    std::vector<QString> texts() const;

    void message(const QString& text, MessageKind kind, const QString& caption) override;
    bool yesNo(const QString& text, bool defaultYes, const QString& caption) override;
    std::optional<QString> inputLine(const QString& caption, const QString& prompt,
                                     const QString& initial) override;
    std::optional<FontChoice> chooseFont(const FontChoice& initial) override;
    std::optional<int> chooseColor(int initial) override;
};

// Installs a ScriptedDialogs for the lifetime of the object and restores the previous service.
class ScopedScriptedDialogs {
public:
    ScopedScriptedDialogs();
    ~ScopedScriptedDialogs();
    ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
    ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;
    ScriptedDialogs* operator->() { return d_; }
    ScriptedDialogs& operator*() { return *d_; }

private:
    ScriptedDialogs* d_;
    std::unique_ptr<Dialogs> previous_;
};

} // namespace kv
