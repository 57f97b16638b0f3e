/*
 * Checks how one program-wide font size is spread over the controls of a window. A test builds its
 * own widgets, applies the size to the top one and reads the fonts back. What a control gets
 * depends on its class, on a kind attached to it or, for labels, on its name or text. Controls the
 * rules pass over are recognised by Qt's mark for a font set on the widget itself, because their
 * size alone may be inherited.
 */
#include "app/font_size.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A window with one control of each kind the rules name; sizes read back after applying.
struct Window {
    // The only widget held by value. The others become its descendants and are deleted with it, so
    // it has to be declared before the tabs that take its address.
    QWidget form;
    QTabWidget* tabs = new QTabWidget(&form);
    // Has no parent until the constructor adds it to the tabs, which then own it.
    QWidget* page = new QWidget;
    QGroupBox* group = new QGroupBox("g", page);
    QRadioButton* radio = new QRadioButton("r", group);
    QCheckBox* check = new QCheckBox("c", page);
    QPushButton* button = new QPushButton("Пуск", page);
    QToolButton* speed = new QToolButton(page);
    QComboBox* combo = new QComboBox(page);
    QListWidget* list = new QListWidget(page);
    QListWidget* checkList = new QListWidget(page);
    QPlainTextEdit* memo = new QPlainTextEdit(page);
    QTextEdit* rich = new QTextEdit(page);
    QLineEdit* edit = new QLineEdit(page);
    QSpinBox* spin = new QSpinBox(page);
    QSlider* slider = new QSlider(page);
    QWidget* paint = new QWidget(page);
    QLabel* label = new QLabel("Частота", page);
    QLabel* linf = new QLabel("x", page);
    QLabel* paren = new QLabel(")", page);

    Window()
    {
        tabs->addTab(page, "page");
        // The two lists have the same class, so only this attached kind lets the rules tell them
        // apart.
        setFontKind(checkList, FontKind::CheckList);
        setFontKind(paint, FontKind::PaintBox);
        linf->setObjectName("Linfbf");
        // Creates the inner line edit; without it lineEdit() would return null in the test below.
        combo->setEditable(true);
        QFont own = rich->font();
        own.setPointSize(9);
        rich->setFont(own);
    }
};

// With a base of 12, check lists and memos get 2 points more, the two special labels 4 more, and a
// rich edit nothing.
TEST(ProgramFontSize, AppliesTheRulesOfEachKind)
{
    Window w;
    ApplyProgramFontSize(&w.form, 12);
    struct Row { const char* name; QWidget* widget; int size; };
    const Row rows[] = {
        {"form", &w.form, 12},         {"tab widget", w.tabs, 12},  {"group box", w.group, 12},
        {"radio button", w.radio, 12}, {"check box", w.check, 12},  {"push button", w.button, 12},
        {"tool button", w.speed, 12},  {"combo box", w.combo, 12},  {"list box", w.list, 12},
        {"check-list box", w.checkList, 14}, {"memo", w.memo, 14}, {"edit", w.edit, 12},
        {"paint box", w.paint, 12},    {"label", w.label, 12},      {"Linfbf label", w.linf, 16},
        {"\")\" label", w.paren, 16},  {"rich edit keeps its own", w.rich, 9},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.widget->font().pointSize(), r.size) << r.name;

    // Spin boxes and sliders get no size of their own (they follow the window), nor do the
    // inner parts of composite controls.
    EXPECT_FALSE(w.spin->testAttribute(Qt::WA_SetFont));
    EXPECT_FALSE(w.slider->testAttribute(Qt::WA_SetFont));
    EXPECT_FALSE(w.combo->lineEdit()->testAttribute(Qt::WA_SetFont));
    // Inherited from the form through Qt's font propagation, not set on the spin box.
    EXPECT_EQ(w.spin->font().pointSize(), 12);
}

TEST(ProgramFontSize, ProgrammableGeneratorMemoKeepsItsFont)
{
    Window w;
    QFont own = w.memo->font();
    // Differs from the base 7 and from the 7 + 2 = 9 a memo would otherwise get, so a kept font
    // cannot be mistaken for an applied one.
    own.setPointSize(10);
    w.memo->setFont(own);
    ApplyProgramFontSize(&w.form, 7, /*keepMemoFont=*/true);
    EXPECT_EQ(w.memo->font().pointSize(), 10);
    EXPECT_EQ(w.label->font().pointSize(), 7);
    EXPECT_EQ(w.checkList->font().pointSize(), 9);
}

TEST(ProgramFontSize, SizeIsClampedAndStyleKept)
{
    Window w;
    QFont bold = w.label->font();
    bold.setBold(true);
    w.label->setFont(bold);
    ApplyProgramFontSize(&w.form, 40);
    EXPECT_EQ(w.label->font().pointSize(), 12);
    EXPECT_TRUE(w.label->font().bold());
    // The second call raises 0 to the minimum of 7 and adds 4 for this label, giving 11. The 16 it
    // had from the first call plays no part, so repeated calls do not add up.
    ApplyProgramFontSize(&w.form, 0);
    EXPECT_EQ(w.form.font().pointSize(), 7);
    EXPECT_EQ(w.linf->font().pointSize(), 11);
}

TEST(ProgramFontSize, OtherWindowsAreLeftAlone)
{
    QWidget form;
    auto* child = new QWidget(&form, Qt::Window); // another window parented to this one
    auto* label = new QLabel("x", child);
    ApplyProgramFontSize(&form, 11);
    EXPECT_FALSE(label->testAttribute(Qt::WA_SetFont));
}

} // namespace
