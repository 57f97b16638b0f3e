/*
 * Converts text between QString and the single bytes of code page 1251 in both directions, and
 * checks the case mapping and comparison that go with it. The tables hold a byte form and a text
 * form, so one row covers both directions. Comparisons are made on QString and again on the
 * converted bytes, which must agree.
 */
#include "platform/text/cp1251.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1251, EveryByteSurvivesTheRoundTrip)
{
    QByteArray all;
    // The zero byte is included, so the conversion has to go by length and not stop at a
    // terminator.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = kv::fromCp1251(all);
    // One character for each byte; a size mismatch ends the test before the way back is tried.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(kv::toCp1251(text), all);
}

TEST(Cp1251, MapsCyrillicAndPunctuation)
{
    struct Row { const char* name; QByteArray bytes; QString text; };
    const Row rows[] = {
        {"capital A..Я", "\xC0\xDF", QStringLiteral("АЯ")},
        {"small а..я", "\xE0\xFF", QStringLiteral("ая")},
        {"yo", "\xA8\xB8", QStringLiteral("Ёё")},
        {"Ukrainian and Belarusian", "\xB2\xB3\xAA\xBA\xAF\xBF\xA5\xB4\xA1\xA2",
         QStringLiteral("ІіЄєЇїҐґЎў")},
        {"numero, euro, dashes", "\xB9\x88\x96\x97", QStringLiteral("№€–—")},
        {"no-break space", "\xA0", QStringLiteral("\u00A0")},
        {"unassigned byte", "\x98", QStringLiteral("\u0098")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kv::fromCp1251(r.bytes), r.text) << r.name;
        EXPECT_EQ(kv::toCp1251(r.text), r.bytes) << r.name;
    }
}

TEST(Cp1251, CharactersOutsideThePageBecomeQuestionMarks)
{
    EXPECT_EQ(kv::toCp1251(QStringLiteral("a日本b")), QByteArray("a??b"));
    EXPECT_EQ(kv::toCp1251(QStringLiteral("ü")), QByteArray("?"));
    // A character beyond the basic plane is one "?", not two.
    EXPECT_EQ(kv::toCp1251(QString::fromUcs4(U"x\U0001F600y")), QByteArray("x?y"));
}

TEST(Cp1251, CaseCoversLatinAndCyrillic)
{
    // ё and the Ukrainian and Belarusian letters lie outside the contiguous а..я range of the
    // page, so a fixed offset for that range would miss them.
    EXPECT_EQ(kv::upperCase(QStringLiteral("abc Мой звук ёжик ґіїєў")),
              QStringLiteral("ABC МОЙ ЗВУК ЁЖИК ҐІЇЄЎ"));
    EXPECT_EQ(kv::lowerCase(QStringLiteral("ABC МОЙ ЗВУК ЁЖИК ҐІЇЄЎ")),
              QStringLiteral("abc мой звук ёжик ґіїєў"));
    // µ has no capital in the page: it stays, so the text can still be written.
    EXPECT_EQ(kv::upperCase(QStringLiteral("µ")), QStringLiteral("µ"));
    // One character for one: ß is not widened to SS.
    EXPECT_EQ(kv::upperCase(QStringLiteral("ß")).size(), 1);
}

TEST(Cp1251, SameTextIgnoresCaseOnly)
{
    struct Row { const char* name; QString a, b; bool same; };
    const Row rows[] = {
        {"latin", "Sim Loopback ;virtual;", "SIM LOOPBACK ;VIRTUAL;", true},
        {"cyrillic", QStringLiteral("FgЗвуковая карта"), QStringLiteral("fgзВУКОВАЯ КАРТА"), true},
        {"yo", QStringLiteral("Ёлка"), QStringLiteral("ёЛКА"), true},
        {"trailing blank counts", "Ftun ", "Ftun", false},
        {"e is not yo", QStringLiteral("е"), QStringLiteral("ё"), false},
        {"empty", "", "", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kv::sameText(r.a, r.b), r.same) << r.name;
        const QByteArray a = kv::toCp1251(r.a), b = kv::toCp1251(r.b);
        // The lengths are passed explicitly: "Ftun " has five bytes against four, which is enough
        // to make it differ.
        EXPECT_EQ(kv::sameTextCp1251(a.data(), a.size(), b.data(), b.size()), r.same) << r.name;
    }
    // By plain code "c" (0x63) comes after "D" (0x44); the order is right only once case is
    // folded.
    EXPECT_LT(kv::compareText("abc", "ABD"), 0);
    EXPECT_EQ(kv::compareText(QStringLiteral("яЯ"), QStringLiteral("Яя")), 0);
}

} // namespace
