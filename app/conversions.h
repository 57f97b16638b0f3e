#pragma once
// Level and number conversions and the settings-file conventions every window shares.
// Pure functions on plain values; the panel's TF1 methods of the same names wrap them.
// Number texts always use a decimal comma.
#include <QString>
#include <QStringList>

#include "app/font_size.h"

// 0 dB reference of every level: 775 mV rms.
inline constexpr double RefLevel = 775.0;

// dB to mV (Mode "d") or mV to dB (Mode "m"; only a Value above 0 is converted) against Ref,
// Mode in any case; another Mode leaves Value alone. Value is replaced by the result and the
// result is the two-decimal number text of it. Never throws: on an arithmetic fault the text is
// "+" + the general text of Ref ("+775") for "d" and "-0,0" for "m" (else the number text of the
// unchanged Value), and Value keeps the last step that still gave a finite number.
QString ConvertLevel(double& Value, const QString& Mode, double Ref);

// A number with at most two decimals, half to even: 12,5  3  2 (from 1,999)  -1,23  0 (0,005).
// A value whose integer part does not fit 32 bits (or not a number) gives its general float text.
QString FormatNumber2(double X);

// Cleans a typed number: keeps digits, the first "," unless it leads, and a leading "+" (and "-"
// when AllowMinus); a "." counts as ","; everything else goes. " 1,2,3 " gives "1,23", ",5"
// gives "5", "763.62" gives "763,62".
QString FilterNumberText(const QString& S, bool AllowMinus);

// PackedList: both directions in one. A text with a CR is packed (CR -> "%", LF -> "&"); else a
// text with a "%" is unpacked ("%" -> CR, "&" -> LF); else it comes back unchanged.
QString ConvertLineBreaks(const QString& S);
// Items each followed by CR LF, packed: {"1", "2,5"} gives "1%&2,5%&"; no items give "".
QString PackList(const QStringList& items);
// The inverse: the value unpacked and split into lines ("a%&b%&" gives {"a", "b"}; a value with
// no "%" is one item). Items that held "%" or "&" do not survive a round trip.
QStringList UnpackList(const QString& value);

// The per-card part of every section name: the card's name with each "[" and "]" as ";".
// The panel passes item 0 of its card box, or an empty text when the box is empty.
QString CardKeyFromName(const QString& cardName);
