// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// A real pseudo-terminal pair in raw mode. The code under test opens the
// slave by its path, as it would a serial device; the test reads what was
// written from the master side. Closing the master is what an unplugged
// USB adapter looks like to the program.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    // Whatever has arrived so far, without waiting.
    QByteArray readAvailable();
    // Exactly n bytes, or fewer if they did not all arrive in time.
    QByteArray readExactly(int n, int timeoutMs = 2000);

    // The line speed the program set on its side, in baud (0 if unknown).
    int baudRate() const;

    void closeMaster();
    // A fresh pair (the slave path usually changes).
    bool reopen();

private:
    void closeAll();

    int m_master = -1;
    int m_slave = -1; // held open so that bytes survive the program closing its side
    QString m_slavePath;
};
