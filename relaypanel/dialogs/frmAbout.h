// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Registry.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <stdexcept>

class QLabel;
class QPushButton;

// The About box: title, version, what the program is for, and a button that
// starts the system information tool when the system has one.
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    // Created anew for each showing; shows mainWindow again and deletes
    // itself however it is closed (OK, Enter, Esc, the close box).
    explicit frmAbout(QWidget *mainWindow);

    // Starts the system information tool, or tells the operator that there
    // is none.
    void StartSysInfo();

    // Reads value SubKeyRef of key KeyName below KeyRoot. On failure KeyVal is
    // emptied and the result is false. A value of zero bytes throws
    // EmptyValueError; the key is closed on every path.
    bool GetKeyValue(Registry::Key KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                     QString &KeyVal);

    struct EmptyValueError : std::runtime_error
    {
        EmptyValueError() : std::runtime_error("registry value holds no bytes") {}
    };

    // Starting a program (without waiting, never through a shell) and testing
    // for a file. Replaceable so that tests can watch what would be started.
    using Launcher = std::function<bool(const QString &program)>;
    using FileExists = std::function<bool(const QString &path)>;
    void setLauncher(Launcher launcher);
    void setFileExists(FileExists fileExists);

    // The access asked for when opening a key: query and set value, create
    // and enumerate subkeys, notify, create link and read control.
    static constexpr quint32 KeyAccess = 0x2003Fu;
    static constexpr int ValueBufferSize = 1024;

private:
    int twipsX(int twips) const;
    int twipsY(int twips) const;
    void place(QWidget *widget, int left, int top, int width, int height);

    QPointer<QWidget> m_mainWindow;
    Launcher m_launcher;
    FileExists m_fileExists;
};
