// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmAbout.h"

#include "MessageBox.h"

#include <QFileInfo>
#include <QProcess>

frmAbout::frmAbout(QWidget *mainWindow)
    : QDialog(mainWindow)
    , m_mainWindow(mainWindow)
    , m_launcher([](const QString &program) { return QProcess::startDetached(program, {}); })
    , m_fileExists([](const QString &path) { return QFileInfo::exists(path); })
{
    setObjectName(QStringLiteral("frmAbout"));
    connect(this, &QDialog::finished, this, [this] {
        if (m_mainWindow)
            m_mainWindow->show();
        deleteLater();
    });
}

void frmAbout::StartSysInfo()
{
    MessageBox::ok(this, QStringLiteral("System Information Is Unavailable At This Time"));
}

bool frmAbout::GetKeyValue(Registry::Key, const QString &, const QString &, QString &KeyVal)
{
    KeyVal.clear();
    return false;
}

void frmAbout::setLauncher(Launcher launcher)
{
    m_launcher = std::move(launcher);
}

void frmAbout::setFileExists(FileExists fileExists)
{
    m_fileExists = std::move(fileExists);
}
