#pragma once
// The program font size (7..12 points) and how a window applies it to its controls.
#include <QWidget>

inline constexpr int ProgramFontSizeMin = 7;
inline constexpr int ProgramFontSizeMax = 12;
inline constexpr int ProgramFontSizeDefault = 8;

// What the applier takes a widget for. Most kinds are told by the Qt class; the ones Qt has no
// class for are marked by the window that creates them (a QListWidget used as a check-list box,
// a custom widget drawn like a paint box, a widget that must keep its font).
enum class FontKind {
    Auto,      // from the Qt class (the default for unmarked widgets)
    Keep,      // never touched by the applier
    CheckList, // check-list box: size + 2
    PaintBox,  // paint box: size
    Memo,      // multi-line plain text: size + 2 (but see keepMemoFont)
};
void setFontKind(QWidget* widget, FontKind kind);
FontKind fontKind(const QWidget* widget);

// Applies size s (clamped to 7..12) to the window and to its controls, as the class library's
// rules give them: the window's own font s (children without a font of their own follow it);
// push and tool buttons, combo boxes, group boxes, tab widgets, radio buttons, check boxes, list
// widgets, line edits, paint boxes: s; check-list boxes and memos (QPlainTextEdit): s + 2;
// labels s, or s + 4 when named "Linf1", "Linf2" or "Linfbf" or reading exactly ")".
// Spin boxes, sliders, rich edits (QTextEdit), frames and the inner parts of composite
// widgets keep their fonts. keepMemoFont: memos keep theirs (the programmable generator's).
void ApplyProgramFontSize(QWidget* form, int s, bool keepMemoFont = false);
