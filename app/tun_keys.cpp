/*
 * Builds the section and key texts by joining fixed prefixes with the caller's code, letter or
 * load, none of which is checked, so writer and reader must pass identical arguments to meet at
 * one entry.
 */
#include "app/tun_keys.h"

QString TunSection(const QString& cardKey)
{
    return QStringLiteral("Ftun") + cardKey;
}

QString TunInputLetter(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("w");
    case 1:
        return QStringLiteral("m");
    case 4:
        return QStringLiteral("20m");
    default:
        return QStringLiteral("l");
    }
}

int TunListedInputCode(int index)
{
    // Index 5, say, passes through unchanged and then counts as line in the switches here.
    return index == 3 ? 4 : index;
}

TunGridKeys TunInputGridKeys(int code)
{
    switch (code) {
    case 0:
        return {QStringLiteral("waverec"), QStringLiteral("waverecpos")};
    case 1:
    case 4:
        return {QStringLiteral("mic_%1").arg(code), QStringLiteral("micpos_%1").arg(code)};
    default:
        return {QStringLiteral("line"), QStringLiteral("linepos")};
    }
}

TunGridKeys TunOutputGridKeys(bool mixer, const QString& letter, int load)
{
    const QString base = mixer ? QStringLiteral("mixer") : QStringLiteral("wavepl");
    const QString tail = letter + QString::number(load);
    // The suffix goes before the underscore: letter "20m" at load 3 gives "mixer_20m3" and
    // "mixerpos_20m3".
    return {base + u'_' + tail, base + QStringLiteral("pos_") + tail};
}

QString TunOscDigKey(int code)
{
    // No fallback to line here: code 7 gives "oscdig_7", not "oscdig_2".
    return QStringLiteral("oscdig_%1").arg(code);
}

QString TunOscDbKey(int code)
{
    return QStringLiteral("oscdb_%1").arg(code);
}

QString TunGenDigKey(const QString& letter, int load)
{
    return QStringLiteral("gendig_") + letter + QString::number(load);
}

QString TunDigMinKey(const QString& letter, int load)
{
    return QStringLiteral("digmin_") + letter + QString::number(load);
}
