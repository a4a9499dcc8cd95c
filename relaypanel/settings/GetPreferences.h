// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

class frmMonitor;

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

// Applies the stored settings to the window, the Setup dialog (created
// hidden when needed) and the serial port, which it leaves closed. Nothing
// is sent to the relay module. A value that does not convert is skipped,
// so its control keeps what it showed, and is listed in the report; the
// file is not touched.
PreferencesReport GetPreferences(frmMonitor &monitor);
