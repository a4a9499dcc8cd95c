// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

struct PanelState;
class SettingsStore;

// What loading found that it could not use.
struct PreferencesReport
{
    struct Problem
    {
        QString key;
        QString value;
        QString expected;
    };

    QString fileName;
    QList<Problem> problems;
    QString readError; // the file exists but cannot be read
    // False when the port number or line settings did not convert: the port
    // must then stay closed rather than open some other device.
    bool portUsable = true;

    // The text for the operator: the file, and each key with its value.
    QString message() const;
};

// Loads the stored settings into the panel's state; showing them, filling
// the Setup dialog and setting up the port is the window's part. A value that
// does not convert is listed in the report and leaves the state as it was,
// except the line settings: their text is kept as stored, so that a save
// writes it back unchanged, and the port must stay closed. The file is not
// touched.
PreferencesReport GetPreferences(PanelState &state, SettingsStore &store);
