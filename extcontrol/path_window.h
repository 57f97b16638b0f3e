#pragma once
// The control-folder dialog: chooses ControlPath, the folder of "cnt.txt" and "volt.txt" (empty
// for the current directory). Shown modally from the panel's Npath item; external control is
// paused while it is open and resumes as it was. Only "сохранить" and "путь по умолчанию"
// change ControlPath; closing by the title bar keeps the folder set before.
//
// The folder lists never change the process's current directory: "metrology.ini" and the
// default folder stay where they were whatever is picked. There are no drives: DCB holds the
// one root "/".
#include "platform/ui/form.h"

#include <QListWidget>
#include <QString>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

// A folder list: ".." (up) and the sub-folders of the current folder. Activating an item (double
// click, Enter) makes it the current folder and runs OnChange; setting the folder from code runs
// nothing.
class TDirList : public QListWidget {
    Q_OBJECT
public:
    explicit TDirList(QWidget* parent = nullptr);
    QString Directory() const { return dir_; }
    void SetDirectory(const QString& dir);
    // The item of that sub-folder name ("..": up), or nullptr.
    QListWidgetItem* FolderItem(const QString& name) const;
    std::function<void()> OnChange;

private:
    void activated(QListWidgetItem* item);
    QString dir_;
};

class TFpath : public kv::Form {
    Q_OBJECT
public:
    explicit TFpath(QWidget* parent = nullptr);
    ~TFpath() override;

    // --- components ---------------------------------------------------------------------
    QWidget* Panel1 = nullptr;
    QComboBox* DCB = nullptr;   // the drive: only "/"
    TDirList* DirL = nullptr;
    QLineEdit* Epath = nullptr;
    QPushButton* Bexit = nullptr; // "сохранить"
    QPushButton* Bdef = nullptr;  // "путь по умолчанию"
    // Bexit's Tag: 1 once a drive or folder was picked in the lists since the dialog opened.
    int BexitTag = 0;

    // --- handlers -----------------------------------------------------------------------
    void FormShow() override;
    void FormClose() override;
    void DirLChange();
    void DCBChange();
    void BexitClick();
    void BdefClick();

private:
    bool SavedTimerEnabled = false;
    QString SavedDrive;
    QString SavedDirectory;
};

extern TFpath* Fpath;
