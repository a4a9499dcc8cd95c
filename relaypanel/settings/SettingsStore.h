// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QSettings;

// The panel's settings file, $XDG_CONFIG_HOME/Tarn-Relays/Tarn-Relays.ini.
//
// Section [StartUp] holds the panel's 38 values; section [Ports] may map
// port numbers to devices (COM1=/dev/serial/by-id/...). Every value is text
// and comes back exactly as written: a list such as 19200,n,8,1 stays one
// text, whether this program or an editor wrote it. A value that needs it
// (surrounding blanks, control characters, a leading quote) is written in
// double quotes with backslash escapes.
//
// Writes collect in memory; commit() replaces the file in one atomic step.
// When that fails the file keeps its old content whole, and the values stay
// pending in this process: the next commit, of this store or another, writes
// them too.
//
// One store may serve a whole run of the program. After a commit, and after
// refresh(), the next access opens the file afresh: it sees what an editor
// or another program wrote meanwhile, and a failed commit does not taint the
// outcome of the next one.
class SettingsStore
{
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    static QString applicationName() { return QStringLiteral("Tarn-Relays"); }
    static QString section() { return QStringLiteral("StartUp"); }

    QString fileName() const;

    // Empty text when the key is missing. Without a section: [StartUp].
    QString read(const QString &key) const;
    void write(const QString &key, const QString &text);
    QString read(const QString &section, const QString &key) const;
    void write(const QString &section, const QString &key, const QString &text);
    // The keys of a section as the file holds them; removes one.
    QStringList keys(const QString &section) const;
    void remove(const QString &section, const QString &key);
    // False (and a reason) when the file could not be written.
    bool commit(QString *error = nullptr);
    // False (and a reason) when an existing file could not be read.
    bool readable(QString *error = nullptr) const;

    // The device that port number n stands for, empty when [Ports] says nothing.
    QString portDevice(int portNumber) const;

    // The next access reads the file as it is then.
    void refresh();

private:
    QSettings &settings() const;

    mutable std::unique_ptr<QSettings> m_settings; // none until the next access
};
