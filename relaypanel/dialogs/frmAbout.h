// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Registry.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QPushButton;

class frmAbout : public QDialog
{
    Q_OBJECT
public:
    // Shows mainWindow again and deletes itself however it is closed.
    explicit frmAbout(QWidget *mainWindow);

    void StartSysInfo();
    bool GetKeyValue(Registry::Key KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                     QString &KeyVal);

    // Starting a program and testing for a file, replaceable so that tests
    // can watch what would be started.
    using Launcher = std::function<bool(const QString &program)>;
    using FileExists = std::function<bool(const QString &path)>;
    void setLauncher(Launcher launcher);
    void setFileExists(FileExists fileExists);

private:
    QPointer<QWidget> m_mainWindow;
    Launcher m_launcher;
    FileExists m_fileExists;
};
