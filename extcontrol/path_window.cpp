#include "extcontrol/path_window.h"

#include "app/forms.h"
#include "app/panel.h"
#include "app/state.h"
#include "extcontrol/control_files.h"
#include "extcontrol/ext_control.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/guard.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFpath* Fpath = nullptr;

// --- folder list ----------------------------------------------------------------------------

TDirList::TDirList(QWidget* parent) : QListWidget(parent)
{
    // Qt does not support exceptions leaving a slot, so the handler runs inside the guard.
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        kv::guarded([this, item] { activated(item); });
    });
    SetDirectory(QDir::currentPath());
}

// The path is made absolute and cleaned before listing, so Directory() never returns a relative
// path. clear() deletes the items: a pointer got from FolderItem is dead after this call.
void TDirList::SetDirectory(const QString& dir)
{
    dir_ = QDir::cleanPath(QDir(dir).absolutePath());
    clear();
    const QDir d(dir_);
    if (!d.isRoot())
        addItem(QStringLiteral(".."));
    // An unreadable folder lists nothing below it; ".." still leads out.
    for (const QString& name : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        addItem(name);
}

// The match is exact, including letter case.
QListWidgetItem* TDirList::FolderItem(const QString& name) const
{
    for (int i = 0; i < count(); ++i)
        if (item(i)->text() == name)
            return item(i);
    return nullptr;
}

void TDirList::activated(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString name = item->text();
    QDir d(dir_);
    // cdUp and cd return false when the target does not exist. They work on the local copy, so
    // dir_ and the list stay as they were. From "/home/a", ".." leads to "/home".
    if (name == QStringLiteral("..") ? !d.cdUp() : !d.cd(name))
        return; // gone meanwhile
    // This deletes `item`, which must not be used from here on.
    SetDirectory(d.path());
    if (OnChange)
        OnChange();
}

// --- dialog -----------------------------------------------------------------------------------

TFpath::TFpath(QWidget* parent) : kv::Form(parent)
{
    setObjectName(QStringLiteral("Fpath"));
    setWindowTitle(QStringLiteral("путь к файлу управления"));
    // A dialog border: title bar with its close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QWidget(this);
    outer->addWidget(Panel1);
    auto* col = new QVBoxLayout(Panel1);
    col->setContentsMargins(6, 6, 6, 6);

    DCB = new QComboBox(Panel1);
    DCB->setObjectName(QStringLiteral("DCB"));
    DCB->addItem(QStringLiteral("/"));
    DCB->setEnabled(false); // one root, nothing to choose
    col->addWidget(DCB);

    DirL = new TDirList(Panel1);
    DirL->setObjectName(QStringLiteral("DirL"));
    DirL->setMinimumSize(320, 180);
    DirL->OnChange = [this] { DirLChange(); };
    col->addWidget(DirL);

    Epath = new QLineEdit(Panel1);
    Epath->setObjectName(QStringLiteral("Epath"));
    col->addWidget(Epath);

    Bexit = new QPushButton(QStringLiteral("сохранить"), Panel1);
    Bexit->setObjectName(QStringLiteral("Bexit"));
    kv::onClick(Bexit, [this] { BexitClick(); });
    col->addWidget(Bexit);
    Bdef = new QPushButton(QStringLiteral("путь по умолчанию"), Panel1);
    Bdef->setObjectName(QStringLiteral("Bdef"));
    kv::onClick(Bdef, [this] { BdefClick(); });
    col->addWidget(Bdef);

    connect(DCB, &QComboBox::activated, this, [this] { kv::guarded([this] { DCBChange(); }); });

    RegisterForm(FormKind::Fpath, this);
    // The hooks live as long as the dialog object, not just while it is visible, so external
    // control works with the dialog closed.
    extctl::InstallHooks();
}

TFpath::~TFpath()
{
    extctl::RemoveHooks();
    UnregisterForm(FormKind::Fpath, this);
}

void TFpath::FormShow()
{
    // External control pauses while the folder is being chosen.
    SavedTimerEnabled = F1 && F1->Timcontr->Enabled();
    if (F1)
        F1->Timcontr->setEnabled(false);
    adjustSize();
    SavedDrive = DCB->currentText();
    SavedDirectory = DirL->Directory();
    // The list was read when it last changed folder; folders made or removed since then are
    // shown as they are now.
    DirL->SetDirectory(DirL->Directory());
    Epath->setText(DirL->Directory());
    Epath->setCursorPosition(Epath->text().size());
    // ControlPath is left as it is until a way out that saves.
    BexitTag = 0;
}

void TFpath::DirLChange()
{
    Epath->setText(DirL->Directory());
    Epath->setFocus();
    Epath->setCursorPosition(Epath->text().size());
    BexitTag = 1;
}

void TFpath::DCBChange()
{
    BexitTag = 1;
    try {
        DirL->SetDirectory(DCB->currentText());
        // SetDirectory runs no OnChange, so the edit is updated by a direct call.
        DirLChange();
    } catch (...) {
        // a drive that is not ready: the path stays as it was
    }
}

void TFpath::BexitClick()
{
    QString path = extctl::TrimBlanks(Epath->text());
    // An emptied edit passes even after a pick and means the current directory. On a refusal the
    // dialog stays open, with ControlPath unchanged and the timer still stopped.
    if (BexitTag == 1 && !path.isEmpty() && !QFileInfo(path).isDir()) {
        kv::dialogs().message(QStringLiteral("По указаному пути нет такой папки.\n\rЗадайте правильный путь"));
        Epath->setFocus();
        Epath->selectAll();
        return;
    }
    // Without a pick in the lists the default folder is meant; a path typed alone is not used.
    if (BexitTag == 0)
        path.clear();
    ControlPath = path;
    if (F1)
        F1->Timcontr->setEnabled(SavedTimerEnabled && F1->Ncontr->isChecked());
    close();
}

void TFpath::BdefClick()
{
    // With the tag at 0, BexitClick skips the folder check and stores an empty path.
    BexitTag = 0;
    Epath->clear();
    BexitClick();
}

void TFpath::FormClose()
{
    BexitTag = 0;
    // Setting the index from code does not emit activated, so DCBChange does not run and the tag
    // stays 0.
    DCB->setCurrentIndex(DCB->findText(SavedDrive));
    // Empty only if the dialog was never shown; the list then keeps its folder.
    if (!SavedDirectory.isEmpty())
        DirL->SetDirectory(SavedDirectory);
    // Resumes as it was, unless external control was switched off meanwhile.
    if (F1)
        F1->Timcontr->setEnabled(SavedTimerEnabled && F1->Ncontr->isChecked());
}
