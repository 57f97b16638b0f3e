#include "platform/ui/keys.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    int place;
};

// Every key the instruments use, on the Latin, Russian and Ukrainian layouts (those share the
// Cyrillic letters of these places), with Shift, and the keys the table must leave alone.
const KeyCase kCases[] = {
    {"Z", Qt::Key_Z, Qt::NoModifier, Qt::Key_Z},
    {"X", Qt::Key_X, Qt::NoModifier, Qt::Key_X},
    {"C", Qt::Key_C, Qt::NoModifier, Qt::Key_C},
    {"V", Qt::Key_V, Qt::NoModifier, Qt::Key_V},
    {"N", Qt::Key_N, Qt::NoModifier, Qt::Key_N},
    {"M", Qt::Key_M, Qt::NoModifier, Qt::Key_M},
    {"comma", Qt::Key_Comma, Qt::NoModifier, Qt::Key_Comma},
    {"period", Qt::Key_Period, Qt::NoModifier, Qt::Key_Period},
    {"Ya", 0x042F, Qt::NoModifier, Qt::Key_Z},
    {"Che", 0x0427, Qt::NoModifier, Qt::Key_X},
    {"Es", 0x0421, Qt::NoModifier, Qt::Key_C},
    {"Em", 0x041C, Qt::NoModifier, Qt::Key_V},
    {"Te", 0x0422, Qt::NoModifier, Qt::Key_N},
    {"SoftSign", 0x042C, Qt::NoModifier, Qt::Key_M},
    {"Be", 0x0411, Qt::NoModifier, Qt::Key_Comma},
    {"Yu", 0x042E, Qt::NoModifier, Qt::Key_Period},
    {"YuShift", 0x042E, Qt::ShiftModifier, Qt::Key_Period},
    {"Less", Qt::Key_Less, Qt::ShiftModifier, Qt::Key_Comma},
    {"Greater", Qt::Key_Greater, Qt::ShiftModifier, Qt::Key_Period},
    // The keypad's decimal key (period or comma by the locale) and Enter are not the main
    // keyboard's keys.
    {"KeypadPeriod", Qt::Key_Period, Qt::KeypadModifier, kv::keypadKey(Qt::Key_Period)},
    {"KeypadComma", Qt::Key_Comma, Qt::KeypadModifier, kv::keypadKey(Qt::Key_Comma)},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, kv::keypadKey(Qt::Key_Enter)},
    {"Keypad5", Qt::Key_5, Qt::KeypadModifier, kv::keypadKey(Qt::Key_5)},
    // Left as they are.
    {"A", Qt::Key_A, Qt::NoModifier, Qt::Key_A},
    {"Ef", 0x0424, Qt::NoModifier, 0x0424},  // Ф, on the place of A
    {"Ukrainian I", 0x0406, Qt::NoModifier, 0x0406},
    {"Slash", Qt::Key_Slash, Qt::NoModifier, Qt::Key_Slash},
    {"Return", Qt::Key_Return, Qt::NoModifier, Qt::Key_Return},
    {"Digit", Qt::Key_7, Qt::NoModifier, Qt::Key_7},
};

TEST(KeysByPlace, Table)
{
    for (const KeyCase& c : kCases) {
        const QKeyEvent e(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(kv::keyByPlace(e), c.place) << c.name;
        if (!(c.modifiers & Qt::KeypadModifier))
            EXPECT_EQ(kv::keyByPlace(c.key), c.place) << c.name;
        else
            EXPECT_NE(kv::keyByPlace(e), c.key) << c.name;
    }
}

} // namespace
