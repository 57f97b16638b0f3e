#include "platform/ui/keys.h"

#include <QKeyEvent>

namespace kv {

namespace {

struct Place {
    int key;   // as the layout or Shift gives it
    int latin; // the key of the Latin layout on that place
};

constexpr Place kPlaces[] = {
    {0x042F, Qt::Key_Z},      // Я
    {0x0427, Qt::Key_X},      // Ч
    {0x0421, Qt::Key_C},      // С
    {0x041C, Qt::Key_V},      // М
    {0x0422, Qt::Key_N},      // Т
    {0x042C, Qt::Key_M},      // Ь
    {0x0411, Qt::Key_Comma},  // Б
    {0x042E, Qt::Key_Period}, // Ю
    {Qt::Key_Less, Qt::Key_Comma},
    {Qt::Key_Greater, Qt::Key_Period},
};

} // namespace

int keyByPlace(int key)
{
    for (const Place& p : kPlaces)
        if (p.key == key)
            return p.latin;
    return key;
}

int keyByPlace(const QKeyEvent& event)
{
    if (event.modifiers() & Qt::KeypadModifier)
        return keypadKey(event.key());
    return keyByPlace(event.key());
}

} // namespace kv
