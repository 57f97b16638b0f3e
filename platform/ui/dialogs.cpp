/*
 * Sends modal questions through one replaceable service object: Qt boxes, logged default answers,
 * the same answers after a nested event loop, or answers scripted by a test. dialogs() builds the
 * service lazily from the environment and setDialogs() swaps it; both work on the pointer held by
 * current(), which has no lock. captionFor() gives message and Yes/No dialogs their title in each
 * implementation, so a logged or recorded caption equals the one a Qt box would carry. Code that
 * waits here can be re-entered, since the nested loop delivers timers and posted events before the
 * dialog answers.
 */
#include "platform/ui/dialogs.h"

#include "platform/ui/controls.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

// The caller's caption wins, then the kind's own title. Information leaves the switch and takes
// the application's display name, or the fixed name when that is empty or no application object
// exists.
QString captionFor(MessageKind kind, const QString& caption)
{
    if (!caption.isEmpty())
        return caption;
    switch (kind) {
    case MessageKind::Warning: return QStringLiteral("Предупреждение");
    case MessageKind::Error: return QStringLiteral("Ошибка");
    case MessageKind::Confirmation: return QStringLiteral("Подтверждение");
    case MessageKind::Information: break;
    }
    const QString app = QCoreApplication::instance() ? QGuiApplication::applicationDisplayName() : QString();
    return app.isEmpty() ? QStringLiteral("Kolvane") : app;
}

const char* kindName(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Warning: return "warning";
    case MessageKind::Error: return "error";
    case MessageKind::Confirmation: return "confirmation";
    case MessageKind::Information: break;
    }
    return "information";
}

// Null when no window of the application is active; the dialog then opens without a parent.
QWidget* dialogParent() { return QApplication::activeWindow(); }

// The program breaks message lines with LF CR (and files with CR LF); Qt wants LF alone.
QString displayText(QString t)
{
    // Pairs must go before single CRs, or each pair would become two line breaks. CR LF CR LF
    // turns into CR LF LF here and LF LF on the next line: still two breaks.
    t.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// One line per dialog in the log, the exact text recoverable.
QByteArray logText(const QString& t)
{
    QByteArray b = t.toUtf8();
    // Backslashes are doubled first; done later, this would also double the ones added for line
    // breaks, and a real LF could no longer be told from a typed backslash followed by n.
    b.replace("\\", "\\\\");
    b.replace("\n", "\\n");
    b.replace("\r", "\\r");
    return b;
}

// ---- Qt dialogs ----

class QtDialogs : public Dialogs {
public:
    void message(const QString& text, MessageKind kind, const QString& caption) override
    {
        QMessageBox::Icon icon = QMessageBox::Information;
        if (kind == MessageKind::Warning)
            icon = QMessageBox::Warning;
        else if (kind == MessageKind::Error)
            icon = QMessageBox::Critical;
        else if (kind == MessageKind::Confirmation)
            icon = QMessageBox::Question;
        QMessageBox box(icon, captionFor(kind, caption), displayText(text), QMessageBox::Ok, dialogParent());
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.exec();
    }

    bool yesNo(const QString& text, bool defaultYes, const QString& caption) override
    {
        QMessageBox box(QMessageBox::Question, captionFor(MessageKind::Confirmation, caption), displayText(text),
                        QMessageBox::Yes | QMessageBox::No, dialogParent());
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
        box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
        // Escape and closing the box count as No, even when Yes is the default button.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    std::optional<QString> inputLine(const QString& caption, const QString& prompt,
                                     const QString& initial) override
    {
        QInputDialog d(dialogParent());
        d.setWindowTitle(caption);
        d.setLabelText(displayText(prompt));
        d.setTextValue(initial);
        d.setOkButtonText(QStringLiteral("OK"));
        d.setCancelButtonText(QStringLiteral("Отмена"));
        if (d.exec() != QDialog::Accepted)
            return std::nullopt;
        // Accepting an empty line returns an empty string, which callers can tell from the nullopt
        // of a cancel.
        return d.textValue();
    }

    std::optional<FontChoice> chooseFont(const FontChoice& initial) override
    {
        // QFontDialog has no colour: it is embedded beside a colour button.
        QDialog d(dialogParent());
        d.setWindowTitle(QStringLiteral("Шрифт"));
        auto* font = new QFontDialog(&d);
        // The outer dialog supplies OK and Cancel, and a native font dialog could not be laid out
        // inside it.
        font->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        // A QFontDialog is a window of its own by default; this flag makes it a plain child that
        // the layout can place.
        font->setWindowFlags(Qt::Widget);
        // A family that is not installed here (the help pages' "Courier New") is not in the
        // dialog's list: it would fall back to the application font. It starts on the family the
        // font is drawn with instead, and what the user leaves as it was comes back as given.
        QFont given = toQFont(initial.name, initial.size, initial.style);
        given.setFamily(QFontInfo(given).family());
        font->setCurrentFont(given);
        // The baseline for the comparisons after OK: what the dialog really shows once it has
        // taken the font, which may differ from what was asked for.
        const QFont start = font->currentFont();
        int color = initial.color;
        auto* swatch = new QLabel(&d);
        swatch->setFixedSize(48, 20);
        swatch->setFrameShape(QFrame::Box);
        // The lambdas hold references to locals of this method. That works because the dialog runs
        // and is destroyed before the method returns.
        auto paint = [&] {
            swatch->setStyleSheet(QStringLiteral("background-color: %1").arg(toQColor(color).name()));
        };
        paint();
        auto* pick = new QPushButton(QStringLiteral("Цвет..."), &d);
        QObject::connect(pick, &QPushButton::clicked, &d, [&] {
            const QColor c = QColorDialog::getColor(toQColor(color), &d, QStringLiteral("Цвет"));
            // A cancelled colour dialog returns an invalid colour, and the old integer stays. A
            // system colour therefore keeps its 0xFF0000nn form unless the user picks another.
            if (c.isValid()) {
                color = fromQColor(c);
                paint();
            }
        });
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Цвет:"), &d));
        row->addWidget(swatch);
        row->addWidget(pick);
        row->addStretch();
        auto* layout = new QVBoxLayout(&d);
        layout->addWidget(font);
        layout->addLayout(row);
        layout->addWidget(buttons);
        if (d.exec() != QDialog::Accepted)
            return std::nullopt;
        const QFont f = font->currentFont();
        // pointSize() is -1 for a font sized in pixels; the given size stands in for it.
        FontChoice chosen{f.family(), f.pointSize() > 0 ? f.pointSize() : initial.size, color,
                          fontStyleBits(f)};
        // Name, size and style are each compared with the baseline separately. If "Courier New" at
        // 8 is drawn with another family and the user changes only the size to 10, the result is
        // "Courier New" at 10.
        if (f.family() == start.family())
            chosen.name = initial.name;
        if (f.pointSize() == start.pointSize())
            chosen.size = initial.size;
        if (fontStyleBits(f) == fontStyleBits(start))
            chosen.style = initial.style;
        return chosen;
    }

    std::optional<int> chooseColor(int initial) override
    {
        const QColor c = QColorDialog::getColor(toQColor(initial), dialogParent(), QStringLiteral("Цвет"));
        if (!c.isValid())
            return std::nullopt;
        // An accepted colour is always a plain 0x00BBGGRR value, even if the dialog started from a
        // system colour.
        return fromQColor(c);
    }
};

// ---- unattended: log and answer the default ----

void logDialog(const char* kind, const QString& caption, const QString& text)
{
    std::fprintf(stderr, "kolvane dialog %s [%s]: %s\n", kind, logText(caption).constData(),
                 logText(text).constData());
    std::fflush(stderr);
}

class AutoDialogs : public Dialogs {
public:
    void message(const QString& text, MessageKind kind, const QString& caption) override
    {
        // The text is logged as the caller gave it, without displayText(), so the program's LF CR
        // breaks stay visible as escapes.
        logDialog(kindName(kind), captionFor(kind, caption), text);
    }
    bool yesNo(const QString& text, bool defaultYes, const QString& caption) override
    {
        logDialog(defaultYes ? "yes-no (yes)" : "yes-no (no)",
                  captionFor(MessageKind::Confirmation, caption), text);
        return defaultYes;
    }
    std::optional<QString> inputLine(const QString& caption, const QString& prompt,
                                     const QString& initial) override
    {
        logDialog("input (cancel)", caption, prompt);
        return std::nullopt;
    }
    std::optional<FontChoice> chooseFont(const FontChoice& initial) override
    {
        logDialog("font (cancel)", QStringLiteral("Шрифт"), initial.name);
        return std::nullopt;
    }
    std::optional<int> chooseColor(int initial) override
    {
        logDialog("colour (cancel)", QStringLiteral("Цвет"), QString::number(initial));
        return std::nullopt;
    }
};

// Empty until dialogs() fills it or setDialogs() installs something. Being a function-local
// static, it is built on first call and does not depend on the initialisation order of other
// files.
std::unique_ptr<Dialogs>& current()
{
    static std::unique_ptr<Dialogs> d;
    return d;
}

// Answers like AutoDialogs, each after a stretch of nested event loop.
class ModalAutoDialogs : public AutoDialogs {
public:
    explicit ModalAutoDialogs(int holdMs) : holdMs_(holdMs) {}
    void message(const QString& text, MessageKind kind, const QString& caption) override
    {
        // The wait comes before the log line, so a dialog opened by an event during the wait is
        // logged ahead of this one.
        runNestedLoop(holdMs_);
        AutoDialogs::message(text, kind, caption);
    }
    bool yesNo(const QString& text, bool defaultYes, const QString& caption) override
    {
        runNestedLoop(holdMs_);
        return AutoDialogs::yesNo(text, defaultYes, caption);
    }
    std::optional<QString> inputLine(const QString& caption, const QString& prompt,
                                     const QString& initial) override
    {
        runNestedLoop(holdMs_);
        return AutoDialogs::inputLine(caption, prompt, initial);
    }
    std::optional<FontChoice> chooseFont(const FontChoice& initial) override
    {
        runNestedLoop(holdMs_);
        return AutoDialogs::chooseFont(initial);
    }
    std::optional<int> chooseColor(int initial) override
    {
        runNestedLoop(holdMs_);
        return AutoDialogs::chooseColor(initial);
    }

private:
    int holdMs_;
};

int holdFromEnvironment()
{
    const char* v = std::getenv("KOLVANE_DIALOGS_HOLD_MS");
    if (!v || !*v)
        return 300;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // The whole value must be a number from 0 to 60000: "500" gives 500, while "500ms" and "70000"
    // give 300. strtol saturates on overflow, which also lands outside the range. 0 is valid and
    // means no nested loop.
    if (*end != '\0' || ms < 0 || ms > 60000)
        return 300;
    return static_cast<int>(ms);
}

} // namespace

void runNestedLoop(int ms)
{
    if (ms <= 0 || !QCoreApplication::instance())
        return;
    QEventLoop loop;
    // The loop is the timer's context object, so the shot cannot fire once the loop is gone. The
    // time is not divided by the time scale.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // AllEvents lets user input through too. If an event starts another nested loop, this one
    // cannot return until the inner one has ended, even when ms has passed.
    loop.exec(QEventLoop::AllEvents);
}

std::unique_ptr<Dialogs> makeDefaultDialogs()
{
    // The match is exact and case-sensitive; an unset or other value selects the Qt dialogs.
    const char* mode = std::getenv("KOLVANE_DIALOGS");
    if (mode && std::strcmp(mode, "auto") == 0)
        return makeAutoDialogs();
    if (mode && std::strcmp(mode, "modal") == 0)
        return makeModalAutoDialogs(holdFromEnvironment());
    return makeQtDialogs();
}

std::unique_ptr<Dialogs> makeModalAutoDialogs(int holdMs)
{
    return std::make_unique<ModalAutoDialogs>(holdMs);
}

std::unique_ptr<Dialogs> makeQtDialogs() { return std::make_unique<QtDialogs>(); }
std::unique_ptr<Dialogs> makeAutoDialogs() { return std::make_unique<AutoDialogs>(); }

Dialogs& dialogs()
{
    auto& d = current();
    if (!d)
        d = makeDefaultDialogs();
    // The reference lasts only as long as the service stays alive, so fetch it anew for each
    // dialog instead of storing it across a setDialogs().
    return *d;
}

std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> d)
{
    // The caller now owns the old service, and ignoring the result destroys it at once. That must
    // not happen while one of its dialogs is still waiting in a nested loop. The result is null if
    // no service had been created yet; installing null makes the next dialogs() read the
    // environment again.
    std::unique_ptr<Dialogs> previous = std::move(current());
    current() = std::move(d);
    return previous;
}

// ---- scripted ----

namespace {
template <class T>
std::optional<T> takeFront(std::deque<std::optional<T>>& q)
{
    // An empty queue and a queued nullopt both come out as nothing, which callers read as cancel;
    // only the latter uses up an entry.
    std::optional<T> a;
    if (!q.empty()) {
        a.swap(q.front());
        q.pop_front();
    }
    return a;
}
} // namespace

std::vector<QString> ScriptedDialogs::texts() const
{
    std::vector<QString> r;
    r.reserve(shown.size());
    for (const Shown& s : shown)
        r.push_back(s.text);
    return r;
}

void ScriptedDialogs::message(const QString& text, MessageKind kind, const QString& caption)
{
    // Recording follows the wait: if a timer opens dialog B while A is waiting, shown holds B
    // before A.
    runNestedLoop(holdMs);
    shown.push_back({Kind::Message, kind, captionFor(kind, caption), text, {}});
}

bool ScriptedDialogs::yesNo(const QString& text, bool defaultYes, const QString& caption)
{
    runNestedLoop(holdMs);
    shown.push_back({Kind::YesNo, MessageKind::Confirmation,
                     captionFor(MessageKind::Confirmation, caption), text, {}});
    // Answers are also taken after the wait, so a Yes/No opened during it gets the first queued
    // answer and this one the next. Without an answer the result is the caller's default, not a
    // fixed No.
    if (yesNoAnswers.empty())
        return defaultYes;
    const bool a = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return a;
}

std::optional<QString> ScriptedDialogs::inputLine(const QString& caption, const QString& prompt,
                                                  const QString& initial)
{
    runNestedLoop(holdMs);
    shown.push_back({Kind::Input, MessageKind::Information, caption, prompt, {}});
    return takeFront(inputAnswers);
}

std::optional<FontChoice> ScriptedDialogs::chooseFont(const FontChoice& initial)
{
    runNestedLoop(holdMs);
    shown.push_back({Kind::Font, MessageKind::Information, QStringLiteral("Шрифт"), initial.name, initial});
    return takeFront(fontAnswers);
}

std::optional<int> ScriptedDialogs::chooseColor(int initial)
{
    runNestedLoop(holdMs);
    // The colour is recorded as decimal text: red, 0x0000FF, appears as "255".
    shown.push_back({Kind::Color, MessageKind::Information, QStringLiteral("Цвет"),
                     QString::number(initial), {}});
    return takeFront(colorAnswers);
}

ScopedScriptedDialogs::ScopedScriptedDialogs()
{
    auto d = std::make_unique<ScriptedDialogs>();
    // The raw pointer is taken before ownership moves to current(); it is valid while this service
    // stays installed.
    d_ = d.get();
    previous_ = setDialogs(std::move(d));
}

// Putting the previous service back returns the scripted one, which is destroyed here with its
// records. Nested scopes must end in reverse order, or an outer one would remove the service of an
// inner one still in use.
ScopedScriptedDialogs::~ScopedScriptedDialogs() { setDialogs(std::move(previous_)); }

} // namespace kv
