#pragma once
// The help window: seven read-only pages in a help font the user chooses (kept per card in the
// panel's section), saving of the pages and the calibration rules to "help_txt", and the way
// to the About window. The panel's "?" button opens and closes it.
#include "platform/ui/form.h"

#include <QString>

#include <array>

class QPushButton;
class QTabWidget;
class QTextEdit;

class TFhlp : public kv::Form {
    Q_OBJECT
public:
    explicit TFhlp(QWidget* parent = nullptr);
    ~TFhlp() override;

    QTabWidget* PChelp = nullptr;
    QWidget* TSall = nullptr;
    QWidget* TSstart = nullptr;
    QWidget* TStun = nullptr;
    QWidget* TSfg = nullptr;
    QWidget* TSprg = nullptr;
    QWidget* TSosc = nullptr;
    QWidget* TSadd = nullptr;
    QTextEdit* REall = nullptr;
    QTextEdit* REstart = nullptr;
    QTextEdit* REtun = nullptr;
    QTextEdit* REfg = nullptr;
    QTextEdit* REprg = nullptr;
    QTextEdit* REosc = nullptr;
    QTextEdit* REadd = nullptr;
    QWidget* Phelp = nullptr;
    QPushButton* Bab = nullptr;    // "о программе"
    QPushButton* Bstyle = nullptr; // "шрифт"
    QPushButton* Bsave = nullptr;  // "сохранить в файл"

    // The help font (keys hlpS, hlpN, hlpC, hlpSt), read at every showing.
    int HelpFontSize = 10;
    QString HelpFontName = QStringLiteral("Courier New");
    int HelpFontColor = -16777208; // window text
    int HelpFontStyle = 0;
    // The program font size as last applied to this window; the About window sizes from it.
    int ProgFontSize = 8;

    void FormShow() override;
    void FormClose() override;
    void PChelpChange();
    void BstyleClick();
    void BsaveClick();
    void BabClick();

    // Page i's rich edit (0..6), nullptr outside.
    QTextEdit* Page(int i) const;
    // Gives a page the help font.
    void ApplyHelpFont(QTextEdit* page) const;

private:
    std::array<QTextEdit*, 7> pages_{};
    bool sized_ = false;
};

extern TFhlp* Fhlp;

// The eight files "сохранить в файл" writes, in order, relative to "help_txt".
extern const std::array<const char*, 8> HelpFileNames;
