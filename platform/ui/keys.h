#pragma once
// The instruments' letter and punctuation keys go by their place on the keyboard, not by what
// they type: with the Russian or Ukrainian layout active the same keys type Cyrillic letters
// (Я Ч С М Т Ь Б Ю), and with Shift the comma and period keys type "<" and ">". One table for
// every window.
#include <qnamespace.h>

class QKeyEvent;

namespace kv {

// The Latin key (Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V, Qt::Key_N, Qt::Key_M,
// Qt::Key_Comma, Qt::Key_Period) on the same place as `key`; any other key comes back as it is.
int keyByPlace(int key);

// A key of the numeric keypad as keyByPlace(QKeyEvent) gives it: the key with
// Qt::KeypadModifier added.
constexpr int keypadKey(int key) { return static_cast<int>(Qt::KeypadModifier) | key; }

// The same for a key event. A key of the numeric keypad is no place of the main keyboard: it
// comes back as keypadKey(key), so that the keypad's decimal key (Qt::Key_Period or
// Qt::Key_Comma, by the locale) never reads as the main keyboard's period or comma key.
int keyByPlace(const QKeyEvent& event);

} // namespace kv
