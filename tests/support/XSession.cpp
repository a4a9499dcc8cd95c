// SPDX-License-Identifier: GPL-3.0-or-later
#include "XSession.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Longer than either program ever needs on a loaded machine; only a program
// that never gets ready meets it.
constexpr int ReadyTimeoutMs = 60000;

// Starts argv with `fd` of the child being the write end of a new pipe.
// Returns the read end, or -1.
int spawnWithPipe(const char *const argv[], int fd, pid_t *pid)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
    const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        errno = rc;
        return -1;
    }
    return ends[0];
}

// Reads from fd until `marker` has come; what came is in *seen.
bool waitFor(int fd, const QByteArray &marker, QByteArray *seen)
{
    while (!seen->contains(marker)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ReadyTimeoutMs) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen->append(buffer, n);
    }
    return true;
}

} // namespace

XSession::~XSession()
{
    stop(m_manager);
    stop(m_server);
}

void XSession::closeOutput()
{
    if (m_managerOut >= 0)
        close(m_managerOut);
    m_managerOut = -1;
}

void XSession::stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
    if (&pid == &m_manager)
        closeOutput();
}

bool XSession::fail(const QString &why)
{
    m_error = why;
    stop(m_manager);
    stop(m_server);
    return false;
}

bool XSession::start()
{
    // -displayfd: the server picks a free display and writes its number once it takes connections.
    const char *const server[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  "1600x1200x24", "-nolisten",  "tcp", nullptr};
    const int serverOut = spawnWithPipe(server, 3, &m_server);
    if (serverOut < 0)
        return fail(QStringLiteral("Xvfb not started: %1 (Debian package xvfb)").arg(strerror(errno)));
    QByteArray number;
    const bool ready = waitFor(serverOut, "\n", &number);
    close(serverOut);
    if (!ready)
        return fail(QStringLiteral("Xvfb never told its display"));
    m_display = ":" + number.trimmed();
    setenv("DISPLAY", m_display.constData(), 1);

    // openbox runs its start-up command once it manages the screen.
    const char *const manager[] = {"openbox", "--sm-disable", "--startup", "echo tarn-window-manager-ready",
                                   nullptr};
    const int managerOut = spawnWithPipe(manager, STDOUT_FILENO, &m_manager);
    if (managerOut < 0)
        return fail(QStringLiteral("openbox not started: %1 (Debian package openbox)").arg(strerror(errno)));
    QByteArray said;
    // Kept open while openbox runs: a write of its to a closed pipe would end it.
    m_managerOut = managerOut;
    if (!waitFor(managerOut, "tarn-window-manager-ready", &said))
        return fail(QStringLiteral("openbox never got ready on %1: %2")
                        .arg(QString::fromLatin1(m_display), QString::fromLocal8Bit(said)));
    return true;
}
