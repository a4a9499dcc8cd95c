// SPDX-License-Identifier: GPL-3.0-or-later
#include "Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace Registration {

// Writes and removes the per-user service file through which the session bus finds the program to
// start. Both operations take their target from serviceFilePath(), so registering again replaces
// the entry and unregistering removes that same file. A failure returns false with its text in
// *error, which must not be null.
QString serviceFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/org.rigbus.Rigbus.service");
}

QString serviceFileContents(const QString &executable)
{
    // The bus splits Exec like a shell does, after reading backslashes as escapes of the file
    // format: quote paths that would not survive the shell, then double every backslash.
    QString exec = executable;
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,@%:");
    // A path with a space is put in single quotes. In "it's" the apostrophe also closes and
    // reopens the quotes, giving 'it'\''s', and the doubling below makes that 'it'\\''s' in the
    // file.
    if (std::any_of(exec.cbegin(), exec.cend(), [](QChar c) { return !plain.contains(c); }))
        exec =
            QLatin1Char('\'') + exec.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QStringLiteral("[D-BUS Service]\nName=org.rigbus.Rigbus\nExec=%1\n").arg(exec);
}

bool registerServer(const QString &executable, QString *error)
{
    const QString path = serviceFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("Cannot create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(serviceFileContents(QFileInfo(executable).absoluteFilePath()).toUtf8()) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool unregisterServer(QString *error)
{
    QFile file(serviceFilePath());
    if (file.exists() && !file.remove()) {
        *error = QStringLiteral("Cannot remove %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

} // namespace Registration
