/*
 * Pins down when a handler attached to a widget runs: on changes made by code, on user input, or
 * on both, which differs by widget type. Each test attaches a counter, changes the widget through
 * its Qt methods or through synthetic key and mouse events, and compares the count after each
 * step. The last tests convert colours between BGR integers and QColor, and font styles between
 * bits and QFont.
 */
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Delivers press and release straight to the widget before returning, so neither keyboard focus
// nor a running event loop is needed.
void sendKey(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

TEST(Controls, TrackBarChangeHandlerRunsForCodeAndNewRange)
{
    QSlider s;
    s.setRange(0, 100);
    s.setValue(50);
    int changes = 0;
    // Attached after the first setValue, so the move to 50 is not counted.
    kv::onChange(&s, [&] { ++changes; });
    s.setValue(60);
    EXPECT_EQ(changes, 1);
    s.setValue(60); // no change of position
    EXPECT_EQ(changes, 1);
    // The position 60 no longer fits and is clamped to 40, which counts as a change although no
    // one called setValue.
    s.setRange(0, 40); // the new range moves the position
    EXPECT_EQ(s.value(), 40);
    EXPECT_EQ(changes, 2);
    s.setRange(0, 200); // position unchanged
    EXPECT_EQ(changes, 2);
    {
        // Blocking the widget's signals is how code moves the position without running the
        // handler. The block ends with the scope.
        const QSignalBlocker detach(&s);
        s.setValue(10);
    }
    EXPECT_EQ(changes, 2);
}

TEST(Controls, EditsRunChangeHandlerWhenCodeSetsText)
{
    QLineEdit edit;
    QPlainTextEdit memo;
    QTextEdit rich;
    QSpinBox spin;
    spin.setRange(0, 100);
    int e = 0, m = 0, r = 0, sp = 0;
    kv::onChange(&edit, [&] { ++e; });
    kv::onChange(&memo, [&] { ++m; });
    kv::onChange(&rich, [&] { ++r; });
    kv::onChange(&spin, [&] { ++sp; });
    edit.setText(QStringLiteral("1000"));
    memo.setPlainText(QStringLiteral("SIN 1000"));
    rich.setPlainText(QStringLiteral("текст"));
    spin.setValue(5);
    EXPECT_EQ(e, 1);
    // One setPlainText may signal more than once in the two multi-line editors, so only a lower
    // bound is checked for them.
    EXPECT_GE(m, 1);
    EXPECT_GE(r, 1);
    EXPECT_EQ(sp, 1);
    {
        const QSignalBlocker b1(&edit), b2(&memo), b3(&spin);
        edit.setText(QStringLiteral("2000"));
        memo.setPlainText(QStringLiteral("x"));
        spin.setValue(6);
    }
    const int memoBefore = m;
    EXPECT_EQ(e, 1);
    EXPECT_EQ(m, memoBefore);
    EXPECT_EQ(sp, 1);
}

TEST(Controls, CheckBoxClickHandlerRunsOnEveryStateChange)
{
    QCheckBox c;
    int clicks = 0;
    kv::onClick(&c, [&] { ++clicks; });
    c.setChecked(true);
    // Already checked, so this call adds nothing: three calls give two clicks.
    c.setChecked(true);
    c.setChecked(false);
    EXPECT_EQ(clicks, 2);
    c.click(); // user click
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(c.isChecked());
}

TEST(Controls, RadioClickHandlerRunsWhenItBecomesChecked)
{
    // Radio buttons with the same parent exclude each other, which is what lets checking b uncheck
    // a.
    QWidget group;
    auto* a = new QRadioButton(&group);
    auto* b = new QRadioButton(&group);
    int clicksA = 0, clicksB = 0;
    kv::onClick(a, [&] { ++clicksA; });
    kv::onClick(b, [&] { ++clicksB; });

    a->setChecked(true);
    EXPECT_EQ(clicksA, 1);
    b->setChecked(true); // a is unchecked by it: only b's handler runs
    EXPECT_EQ(clicksA, 1);
    EXPECT_EQ(clicksB, 1);

    a->click(); // user click on an unchecked button: once
    EXPECT_EQ(clicksA, 2);
    a->click(); // user click on the checked button: the class library reports it too
    EXPECT_EQ(clicksA, 3);
    EXPECT_EQ(clicksB, 1);

    // b had one run so far. Checking it again by code makes two, and the click while it is checked
    // makes three.
    b->setChecked(true); // by code, then a user click on it while checked
    b->click();
    EXPECT_EQ(clicksB, 3);
}

TEST(Controls, PushButtonHandlerRunsOnUserClickOnly)
{
    QPushButton p;
    int clicks = 0;
    kv::onClick(static_cast<QAbstractButton*>(&p), [&] { ++clicks; });
    p.click();
    EXPECT_EQ(clicks, 1);
    p.setEnabled(false);
    // Qt ignores click() on a disabled button, so no handler runs.
    p.click(); // why code calls the handler function itself
    EXPECT_EQ(clicks, 1);
}

TEST(Controls, ComboSelectionByCodeRunsNoHandler)
{
    QComboBox c;
    c.addItems({QStringLiteral("синус"), QStringLiteral("треугольник"), QStringLiteral("меандр")});
    int changes = 0;
    // Attached after the items are added, since filling an empty combo box already selects its
    // first item.
    kv::onChange(&c, [&] { ++changes; });
    c.setCurrentIndex(2);
    // Changes the text of the selected item, which must not pass for a new selection either.
    c.setItemText(2, QStringLiteral("прямоугольник"));
    EXPECT_EQ(changes, 0);
    c.setCurrentIndex(0);
    sendKey(&c, Qt::Key_Down); // the user picks the next item
    EXPECT_EQ(c.currentIndex(), 1);
    EXPECT_EQ(changes, 1);
}

TEST(Controls, ListBoxClickRunsForUserSelectionOnly)
{
    kv::ListBox l;
    l.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // The list needs a size and a layout, or visualItemRect below would have no useful position to
    // click.
    l.resize(200, 200);
    l.show();
    int clicks = 0;
    l.OnClick = [&] { ++clicks; };
    l.setItemIndex(0);
    l.setCurrentRow(1); // by code, even without the helper
    l.item(1)->setText(QStringLiteral("B"));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(l.ItemIndex(), 1);

    sendKey(&l, Qt::Key_Down);
    EXPECT_EQ(l.ItemIndex(), 2);
    EXPECT_EQ(clicks, 1);

    // Item views receive mouse input on their viewport, so the point is in viewport coordinates
    // and the events go to the viewport, not to the list itself.
    const QPoint at = l.visualItemRect(l.item(0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, l.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, l.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(l.viewport(), &press);
    QApplication::sendEvent(l.viewport(), &release);
    EXPECT_EQ(l.ItemIndex(), 0);
    EXPECT_EQ(clicks, 2);
    // A click on the item already selected is reported too.
    QApplication::sendEvent(l.viewport(), &press);
    QApplication::sendEvent(l.viewport(), &release);
    EXPECT_EQ(clicks, 3);

    // -1 clears the selection and, being done by code, leaves the count alone.
    l.setItemIndex(-1);
    EXPECT_EQ(l.ItemIndex(), -1);
    EXPECT_EQ(clicks, 3);
}

TEST(Controls, ThrowingHandlerIsReported)
{
    kv::ScopedScriptedDialogs d;
    QSlider s;
    // Qt does not support exceptions passing through its signal delivery, so the throw has to be
    // caught around the handler and turned into a dialog.
    kv::onChange(&s, [] { throw std::runtime_error("обработчик"); });
    s.setValue(5);
    ASSERT_EQ(d->shown.size(), 1u);
    EXPECT_EQ(d->shown[0].text, QStringLiteral("обработчик"));
}

TEST(Controls, VerticalTrackBarHasItsMinimumAtTheTop)
{
    QSlider s;
    // Qt draws a vertical slider with its minimum at the bottom, so the appearance is inverted.
    // The second call shows that the flag is cleared again for a horizontal one.
    kv::setupTrackBar(&s, Qt::Vertical);
    EXPECT_EQ(s.orientation(), Qt::Vertical);
    EXPECT_TRUE(s.invertedAppearance());
    kv::setupTrackBar(&s, Qt::Horizontal);
    EXPECT_FALSE(s.invertedAppearance());
}

// ---- colours and fonts ----

TEST(Colors, ClassLibraryIntegersAreBgr)
{
    struct Row {
        const char* name;
        int color;
        QColor q;
    };
    // The lowest byte is red: 0x00336699 splits into red 0x99, green 0x66 and blue 0x33. Each row
    // is checked in both directions.
    const Row rows[] = {
        {"red", kv::cl::Red, QColor(255, 0, 0)},
        {"blue", kv::cl::Blue, QColor(0, 0, 255)},
        {"lime", kv::cl::Lime, QColor(0, 255, 0)},
        {"mixed", 0x00336699, QColor(0x99, 0x66, 0x33)},
        {"black", kv::cl::Black, QColor(0, 0, 0)},
        {"white", kv::cl::White, QColor(255, 255, 255)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kv::toQColor(r.color), r.q) << r.name;
        EXPECT_EQ(kv::fromQColor(r.q), r.color) << r.name;
    }
}

TEST(Colors, SystemColoursComeFromThePalette)
{
    // As 32 bits this is 0xFF000008. The plain colours above leave the top byte zero, so the two
    // kinds cannot collide.
    EXPECT_EQ(kv::cl::WindowText, -16777208);
    const QPalette p = QApplication::palette();
    EXPECT_EQ(kv::toQColor(kv::cl::WindowText), p.color(QPalette::WindowText));
    EXPECT_EQ(kv::toQColor(kv::cl::BtnFace), p.color(QPalette::Button));
    EXPECT_EQ(kv::toQColor(kv::cl::Window), p.color(QPalette::Base));
    EXPECT_EQ(kv::toQColor(kv::cl::None).alpha(), 0);
}

TEST(Fonts, StyleBitsRoundTrip)
{
    // Four style bits give 16 combinations, and each must survive the way into a QFont and back.
    for (int bits = 0; bits < 16; ++bits) {
        const QFont f = kv::toQFont(QStringLiteral("DejaVu Sans"), 10, bits);
        EXPECT_EQ(kv::fontStyleBits(f), bits) << bits;
        EXPECT_EQ(f.pointSize(), 10);
    }
    QFont f;
    f.setBold(true);
    f.setStrikeOut(true);
    EXPECT_EQ(kv::fontStyleBits(f), kv::fsBold | kv::fsStrikeOut);
}

} // namespace
