#pragma once
// The settings-file text itself: finding and changing values in the bytes of a whole file.
// Pure functions (no file access), shared by kv::IniFile and the parser's fuzz target.
// Names and values are code page 1251 bytes; names compare case-insensitively.
//
// Lines end at LF; a CR before the LF is part of the line end. A UTF-8 byte order mark before
// the first line is skipped (and kept). A line whose first non-blank byte is "[" and which holds
// a "]" opens a section named by the bytes between the "[" and the last "]". A line with "="
// in a section is a key (the bytes before the first "=") and its value (all bytes after it).
// Every other line is carried along untouched. Where a section or a key appears more than once,
// the first one in the file wins; sections of the same name read as one.
#include <QByteArray>
#include <QList>

#include <optional>

namespace kv::ini {

std::optional<QByteArray> findValue(const QByteArray& file, const QByteArray& section,
                                    const QByteArray& key);
bool hasSection(const QByteArray& file, const QByteArray& section);
QList<QByteArray> sectionNames(const QByteArray& file);
QList<QByteArray> keyNames(const QByteArray& file, const QByteArray& section);

// The file with the change made; every other line stays byte for byte. New lines end in CR LF.
// A key that exists has only its value replaced (its spelling stays); a new key goes after the
// last non-empty line of the first section of that name; a new section goes at the end, after
// an empty line. CR and LF inside names or the value are written as blanks. (A key that itself
// starts with "[", which only a hand-edited file can hold, turns into a section line when its
// new value holds a "]".)
QByteArray withValue(const QByteArray& file, const QByteArray& section, const QByteArray& key,
                     const QByteArray& value);
// Every line of that key in every section of that name removed.
QByteArray withoutKey(const QByteArray& file, const QByteArray& section, const QByteArray& key);
// Every section of that name removed: its header and all its lines up to the next section.
QByteArray withoutSection(const QByteArray& file, const QByteArray& section);

} // namespace kv::ini
