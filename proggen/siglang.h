#pragma once
// The signal-program language of the programmable generator: normalisation and checking of the
// memo text, the "RANDOM" / "RANDOM-1" expansions and the parser into the five command lists.
// Pure functions on plain values, main thread only; the window (TFprg) only shows what they
// return. Program lines are the memo's lines as QString.
//
// A command, after normalisation: form letter, frequency, "_", level, "_", duration, e.g.
// "S1000_-3,5_200". Commands joined by "=" sound together as one segment; a line ending in "="
// continues the sum on the next line. A line beginning with "*" or "REPEAT" ends the program.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace prg {

// The level reference of the loaded output grid (kept by the window's level handling):
// MaxLevelDb = PrgMaxLevelDb, GenDig = PrgGenDig, Bits = PrgBits.
struct LevelRef {
    double MaxLevelDb = 0.0;
    int GenDig = 22100;
    int Bits = 16;
};

// Largest level a form may be given above the grid's maximum (dB): sine 0, triangle -1.8,
// square +2.75, noise -1.0 at 16-bit and -3.25 at 8-bit samples. Other letters: 0.
double FormCorrection(QChar form, int bits);

// Error texts of the checker, shown on the info panel as they stand (compile-time constants, so
// that they are usable during static initialisation anywhere). The misspelling "диапзона" and the
// two double blanks of the level range text are the program's own.
inline constexpr QStringView ErrForm = u"Ошибка символа сигнала";
inline constexpr QStringView ErrFreqChar = u"Ошибка символа частоты сигнала (шаг 1гц.)";
inline constexpr QStringView ErrFreqRange =
    u"Ошибка диапазона частоты сигнала 10-18000гц (0-нет сигнала)";
inline constexpr QStringView ErrLevelChar = u"Ошибка символа dB сигнала";
// Followed by the form's maximum (general float text) and "dB".
inline constexpr QStringView ErrLevelRangeHead = u"Ошибка диапзона dB сигнала  min=-70dB  max=";
inline constexpr QStringView ErrDurationChar = u"Ошибка символа время звучания сигнала (шаг 1ms)";
inline constexpr QStringView ErrDurationRange =
    u"Ошибка диапазона времени звучания сигнала 10-9999ms";
// The parser's own failure (a message box).
inline constexpr QStringView ErrParse = u"Ошибка обработки синтаксиса команды";

// A fault of one command: Position (1-based in the command) and Length of the field examined;
// both -1 before any field is examined. Empty Text = no fault.
struct CommandFault {
    QString Text;
    int Position = -1;
    int Length = -1;
};

// A fault of the program: Line (0-based index into the lines), Column (1-based in the line)
// and Length of the faulty field. Empty Text = no fault.
struct ProgramFault {
    QString Text;
    int Line = -1;
    int Column = -1;
    int Length = -1;
    bool ok() const { return Text.isEmpty(); }
};

// Checks one normalised command field by field; the first fault ends the check. A level that
// passes the character rules but is no number ("-,", "+,") is a level character fault; a
// frequency or duration too large for an integer, or a level too large for a double, is that
// field's range fault. The level limit is the form's maximum as the range fault text shows it.
CommandFault CheckCommand(const QString& command, const LevelRef& ref);

// Normalises the lines in place (upper case and no blanks up to the stop line, "RANDOM"
// expansion, leading "=" removed and emptied lines deleted, the last line's trailing "="
// removed), then checks every command up to the stop line. The normalisation stays, also when
// a fault is found.
ProgramFault CheckProgram(QStringList& lines, const LevelRef& ref);

// The whole memo text (lines each followed by a line break) -> the generated program (one
// command per line, each followed by CR LF), or an empty text when the text is not exactly
// "RANDOM" or "RANDOM-1" (surrounding blanks and line breaks aside). Seeds the shared
// pseudo-random generator from the clock when it expands.
QString ExpandRandom(const QString& text, const LevelRef& ref);

// Level text of the generated programs and the command template: the largest value with at
// most two decimals not above the grid maximum, so that a generated command always passes the
// check. "2,5", "-3,46", "0".
QString MaxLevelText(double maxLevelDb);

// MaxLevelText as the maximum-level labels write it, "+" above 0: "+2,5", "-3,46", "0". The
// level of the generated programs and of the command template.
QString LevelLabelText(double maxLevelDb);

// The command template for a grid maximum: "s1000_" + LevelLabelText + "_1000".
QString CommandTemplate(double maxLevelDb);

// A line that ends the program: with blanks and control characters trimmed it begins with "*"
// or "REPEAT" (exact case).
bool IsStopLine(const QString& line);

// The five parallel command lists: per command its "segment,command" index, form letter, and the
// frequency, level and duration fields as text.
struct CommandLists {
    QStringList CmdIndex;
    QStringList CmdForm;
    QStringList CmdFreq;
    QStringList CmdLevel;
    QStringList CmdDuration;

    int size() const { return static_cast<int>(CmdIndex.size()); }
    bool empty() const { return CmdIndex.isEmpty(); }
    void clear();
};

// Parses the normalised lines into fresh lists and sets repeatOn (true exactly when the program
// ends with a "REPEAT" line). Rewrites each command line with its commands joined by single "=".
// Returns true on failure (ErrParse); the lists are then empty. A checked program never fails.
bool ParseProgram(QStringList& lines, CommandLists& lists, bool& repeatOn);

} // namespace prg
