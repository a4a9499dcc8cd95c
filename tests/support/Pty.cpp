// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pty.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
{
    reopen();
}

Pty::~Pty()
{
    closeAll();
}

void Pty::closeAll()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    // The -1 marks them closed, so a second call cannot close a number the system has since given
    // to another file.
    m_master = m_slave = -1;
}

bool Pty::reopen()
{
    closeAll();
    // Cleared first, so a failed reopen() leaves no path to the pair just closed.
    m_slavePath.clear();
    char name[256] = {};
    termios raw{};
    // Raw mode is handed to openpty() so that it holds from the start: no echo and no newline
    // translation, and bytes pass unchanged.
    cfmakeraw(&raw);
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

// Relies on reopen() making the master non-blocking: once drained, read() fails with EAGAIN and
// the loop ends instead of hanging.
QByteArray Pty::readAvailable()
{
    QByteArray out;
    if (m_master < 0)
        return out;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return out;
}

QByteArray Pty::readExactly(int n, int timeoutMs)
{
    QByteArray out;
    if (m_master < 0)
        return out;
    QDeadlineTimer deadline(timeoutMs);
    while (out.size() < n) {
        pollfd pfd{m_master, POLLIN, 0};
        // Recomputed on each pass, so the timeout covers the whole call and not each chunk. Held
        // at 0 or above because poll() takes a negative value as waiting forever.
        const int left = int(qMax<qint64>(0, deadline.remainingTime()));
        const int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[256];
        // Never asks for more than is still missing, so surplus bytes stay for the next read. For
        // n = 300, a first read of 256 leaves 44 to ask for.
        const ssize_t got = ::read(m_master, buf, size_t(qMin<qsizetype>(sizeof buf, n - out.size())));
        if (got > 0)
            out.append(buf, got);
        else if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else
            break;
    }
    return out;
}

// Line settings belong to the terminal, not to a descriptor, so our own slave descriptor shows the
// speed the program set through its own. Speeds not listed here come back as 0.
int Pty::baudRate() const
{
    termios t{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &t) != 0)
        return 0;
    switch (cfgetospeed(&t)) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

// The slave stays open, so baudRate() still works, while isValid() turns false and both read
// methods return empty.
void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
