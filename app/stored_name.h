#pragma once
// The rule for a name the user gives to something the settings file keeps as an item of a
// PackedList and inside key names: a program of the library (also a file name there) and a
// configuration of the function generator. One rule, so that what one window can store the
// other can read back; each window words its own message.
#include <QString>

enum class NameFault {
    None,
    Empty,
    LeadingBlank,  // typed names are trimmed; a stored one would not come back the same
    Character,     // "%", "&" (they pack the list), "=", "[", "]" (they end a key or open a
                   // section), a line break or another control character
    CodePage,      // a character the settings file's code page does not have
    Path,          // a file name only: "/", "\" or ".." would lead out of its folder
};

// Why `name` cannot be stored; `fileName` when it is also part of a file's name.
NameFault StoredNameFault(const QString& name, bool fileName);
