// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// A real X server with a real window manager for the tests that need a
// window frame: Xvfb on a display number it picks itself, and openbox on it.
// Started before the application object exists (the xcb platform connects
// while it is made), so it uses no Qt event loop: each waits on a readiness
// line on a pipe, never on time.
class XSession
{
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Starts both and sets DISPLAY for this process. False, with a reason.
    bool start();
    QString errorString() const { return m_error; }
    QByteArray display() const { return m_display; }

private:
    bool fail(const QString &why);
    void stop(pid_t &pid);
    void closeOutput();

    pid_t m_server = -1;
    pid_t m_manager = -1;
    int m_managerOut = -1;
    QByteArray m_display;
    QString m_error;
};
