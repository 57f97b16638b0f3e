/*
 * Builds the help window, shows its pages in a font stored per card, and exports the texts as
 * files. The constructor fills the pages once; each showing then rereads the font settings,
 * returns to the first page and gives that page the font. The other pages receive it when their
 * tab is selected, so the font fields are the shared state and a page picks them up late.
 * Exporting takes the text from the page widgets plus one text from the panel class, and a failure
 * leaves as an exception.
 */
#include "help/help_window.h"

#include "app/conversions.h"
#include "app/font_size.h"
#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "help/help_pages.h"
#include "platform/file/replace_file.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1251.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

TFhlp* Fhlp = nullptr;

// Entries 0 to 6 pair by index with the window's pages; entry 7 has no page and takes the
// calibration rules. Reordering the pages means reordering these names too.
const std::array<const char*, 8> HelpFileNames = {
    "общее по программе.txt", "стартовое окно.txt",  "модуль калибровки.txt",
    "функц_генератор.txt",    "прогр_генератор.txt", "осциллограф.txt",
    "внеш_управление.txt",    "правила калибровки.txt"};

namespace {

const QString HelpFolder = QStringLiteral("help_txt");
const QSize DesignSize(760, 540);

// Reading and writing the font both go through this name, so a stored choice is found again for
// the same card. Without a panel the key is made from an empty card name.
QString HelpSection()
{
    return QStringLiteral("F1") + (F1 ? F1->CardKey() : CardKeyFromName(QString()));
}

// Plain text as the program writes its text files: code page 1251, every line ended by CR LF.
QByteArray TextFileBytes(QString text)
{
    // CR LF pairs must shrink to LF before lone CRs are converted, or each pair would become two
    // line ends. Example: "a\r\nb\rc" becomes "a\nb\nc", gets a closing LF, and leaves as
    // "a\r\nb\r\nc\r\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // Empty text gives an empty file, not a file with a single line end.
    if (text.isEmpty())
        return {};
    if (!text.endsWith(u'\n'))
        text += u'\n';
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return kv::toCp1251(text);
}

// Replaced whole through the shared writer: a failed write never leaves half a page, and
// the message names the cause. A link planted in "help_txt" is replaced, never written through.
void WriteHelpFile(const QString& path, const QString& text)
{
    kv::WriteFailure failure;
    // Throwing here ends the export loop in BsaveClick: files already written stay, later ones are
    // not attempted.
    if (!kv::replaceFile(path, TextFileBytes(text), {kv::Durability::Synced, kv::LinkHandling::ReplaceLink},
                         &failure))
        throw std::runtime_error(
            QStringLiteral("Не удаётся записать файл \"%1\": %2").arg(path, failure.Text()).toStdString());
}

} // namespace

TFhlp::TFhlp(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fhlp"));
    setWindowTitle(QStringLiteral("Помощь"));

    auto* outer = new QVBoxLayout(this);
    PChelp = new QTabWidget(this);
    PChelp->setObjectName(QStringLiteral("PChelp"));
    PChelp->tabBar()->setExpanding(false);
    {
        // Tabs in several rows are not a Qt tab bar's way; scroll buttons take their place.
        QFont bold;
        bold.setBold(true);
        PChelp->tabBar()->setFont(bold);
        PChelp->tabBar()->setUsesScrollButtons(true);
    }
    outer->addWidget(PChelp, 1);

    struct PageSpec {
        const char* caption;
        const char* sheet;
        const char* edit;
        QWidget** sheetPtr;
        QTextEdit** editPtr;
    };
    // The row number is also the index for HelpPageText, pages_ and HelpFileNames. The last two
    // columns hold the addresses of the named members, so the loop can fill them.
    const PageSpec specs[] = {
        {"Общее по программе", "TSall", "REall", &TSall, &REall},
        {"Стартовое окно", "TSstart", "REstart", &TSstart, &REstart},
        {"Модуль калибровки", "TStun", "REtun", &TStun, &REtun},
        {"Функциональный генератор", "TSfg", "REfg", &TSfg, &REfg},
        {"Программируемый генератор", "TSprg", "REprg", &TSprg, &REprg},
        {"Осцилограф", "TSosc", "REosc", &TSosc, &REosc},
        {"Внешнее управление", "TSadd", "REadd", &TSadd, &REadd},
    };
    // HelpPageCount, the rows of specs and the size of pages_ have to agree, since one index runs
    // through all three.
    for (int i = 0; i < HelpPageCount; ++i) {
        const PageSpec& s = specs[i];
        auto* sheet = new QWidget;
        sheet->setObjectName(QString::fromLatin1(s.sheet));
        auto* l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QTextEdit(sheet);
        edit->setObjectName(QString::fromLatin1(s.edit));
        edit->setReadOnly(true);
        edit->setAcceptRichText(false);
        edit->setLineWrapMode(QTextEdit::NoWrap);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setFont(kv::toQFont(QStringLiteral("Courier New"), 10, 0)); // the design font
        edit->setPlainText(HelpPageText(i));
        l->addWidget(edit);
        PChelp->addTab(sheet, QString::fromUtf8(s.caption));
        *s.sheetPtr = sheet;
        *s.editPtr = edit;
        pages_[size_t(i)] = edit;
    }

    Phelp = new QWidget(this);
    Phelp->setObjectName(QStringLiteral("Phelp"));
    auto* buttons = new QHBoxLayout(Phelp);
    buttons->setContentsMargins(0, 0, 0, 0);
    Bab = new QPushButton(QStringLiteral("о программе"), Phelp);
    Bstyle = new QPushButton(QStringLiteral("шрифт"), Phelp);
    Bsave = new QPushButton(QStringLiteral("сохранить в файл"), Phelp);
    Bab->setObjectName(QStringLiteral("Bab"));
    Bstyle->setObjectName(QStringLiteral("Bstyle"));
    Bsave->setObjectName(QStringLiteral("Bsave"));
    buttons->addWidget(Bab);
    buttons->addStretch();
    buttons->addWidget(Bstyle);
    buttons->addWidget(Bsave);
    outer->addWidget(Phelp);

    kv::onClick(Bab, [this] { BabClick(); });
    kv::onClick(Bstyle, [this] { BstyleClick(); });
    kv::onClick(Bsave, [this] { BsaveClick(); });
    // Connected after the tabs exist: adding the first tab already emits currentChanged, which
    // would otherwise run the handler in the middle of construction.
    connect(PChelp, &QTabWidget::currentChanged, this, [this] { PChelpChange(); });

    resize(DesignSize);
    // The hook captures this window, so the destructor has to clear it before the object is gone.
    Hooks().HelpProgramFontSize = [this](int size) { ProgFontSize = size; };
    RegisterForm(FormKind::Fhlp, this);
}

TFhlp::~TFhlp()
{
    Hooks().HelpProgramFontSize = nullptr;
    UnregisterForm(FormKind::Fhlp, this);
}

QTextEdit* TFhlp::Page(int i) const
{
    return i >= 0 && i < HelpPageCount ? pages_[size_t(i)] : nullptr;
}

void TFhlp::ApplyHelpFont(QTextEdit* page) const
{
    if (!page)
        return;
    // A size out of reason in the settings file must not make a font Qt chokes on.
    page->setFont(kv::toQFont(HelpFontName, std::clamp(HelpFontSize, 1, 200), HelpFontStyle));
    QPalette pal = page->palette();
    pal.setColor(QPalette::Text, kv::toQColor(HelpFontColor));
    page->setPalette(pal);
}

void TFhlp::FormShow()
{
    // Sized to the content once: a user's later sizing stays.
    if (!sized_) {
        sized_ = true;
        resize(sizeHint().expandedTo(DesignSize));
    }
    // Runs at every showing, so unlike the size, a position the user chose is not kept.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    if (F1)
        F1->FormCreate_1(this);
    else
        ApplyProgramFontSize(this, ProgramFontSize);
    ProgFontSize = ProgramFontSize;

    kv::IniFile ini;
    const QString section = HelpSection();
    // With nothing stored the help font is two larger than the program font: 10 for a program size
    // of 8.
    HelpFontSize = ini.ReadInteger(section, QStringLiteral("hlpS"), ProgramFontSize + 2);
    HelpFontName = ini.ReadString(section, QStringLiteral("hlpN"), QStringLiteral("Courier New"));
    HelpFontColor = ini.ReadInteger(section, QStringLiteral("hlpC"), kv::cl::WindowText);
    HelpFontStyle = ini.ReadInteger(section, QStringLiteral("hlpSt"), 0);

    PChelp->setCurrentIndex(0);
    // Needed besides the line above, because setCurrentIndex emits no signal when page 0 is
    // already current, as at the first showing.
    ApplyHelpFont(REall);
}

void TFhlp::FormClose()
{
    // Clears only the minimized bit, so a maximized state survives and the next showing does not
    // start minimized.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

void TFhlp::PChelpChange()
{
    ApplyHelpFont(Page(PChelp->currentIndex()));
}

void TFhlp::BstyleClick()
{
    const kv::FontChoice initial{HelpFontName, HelpFontSize, HelpFontColor, HelpFontStyle};
    const std::optional<kv::FontChoice> chosen = kv::dialogs().chooseFont(initial);
    if (!chosen)
        return;
    // The fields change after Commit, so an exception on the way would leave the font in use as it
    // was. Only the current page is redrawn; PChelpChange brings the others up to date.
    kv::IniTransaction ini;
    const QString section = HelpSection();
    ini.WriteInteger(section, QStringLiteral("hlpS"), chosen->size);
    ini.WriteString(section, QStringLiteral("hlpN"), chosen->name);
    ini.WriteInteger(section, QStringLiteral("hlpC"), chosen->color);
    ini.WriteInteger(section, QStringLiteral("hlpSt"), chosen->style);
    ini.Commit();
    HelpFontSize = chosen->size;
    HelpFontName = chosen->name;
    HelpFontColor = chosen->color;
    HelpFontStyle = chosen->style;
    ApplyHelpFont(Page(PChelp->currentIndex()));
}

void TFhlp::BsaveClick()
{
    if (const int error = kv::makeFolder(HelpFolder))
        throw std::runtime_error(QStringLiteral("Не удаётся создать папку \"%1\": %2")
                                     .arg(HelpFolder, kv::fileErrorText(error))
                                     .toStdString());
    for (size_t i = 0; i < HelpFileNames.size(); ++i) {
        // For i = 0 to 6 the page's own text is taken; i = 7 lies past pages_ and takes the
        // calibration rules.
        const QString text = i < pages_.size() ? pages_[i]->toPlainText() : TF1::GetTunHelpText();
        WriteHelpFile(HelpFolder + u'/' + QString::fromUtf8(HelpFileNames[i]), text);
    }
}

void TFhlp::BabClick()
{
    kv::Form* about = FindForm(FormKind::Fabout);
    if (!about)
        return;
    if (!about->isVisible()) {
        // Modality has to be set before show, as Qt does not apply a change to a window already
        // visible. An open About window is only brought to the front.
        about->setWindowModality(Qt::ApplicationModal);
        about->show();
    }
    about->raise();
    about->activateWindow();
}
