// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the relay module: a pseudo-terminal (or a given serial
// device) that applies every byte as the module would and prints the states.
#include "RelayModule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The handler and the loop in main share only this flag; volatile sig_atomic_t is a type that a
// signal handler may write at any moment.
volatile sig_atomic_t g_stop = 0;

// Does no more than set the flag, since printing or removing files is not allowed inside a
// handler; main does that work once its loop ends.
void onSignal(int)
{
    g_stop = 1;
}

// B0 doubles as the answer for a rate not in the list. Text that is no number reaches here as 0
// from toInt, so it is turned down the same way.
speed_t speedFor(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// The flush matters when stdout is a pipe: without it lines would sit in the buffer and a reader
// would see the states late.
void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns the exit code, so set-up can leave with "return fail(...)" while the loop stores it and
// still reaches the clean-up.
int fail(const QString &message)
{
    std::fprintf(stderr, "relay-module-sim: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("relay-module-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates the 16-relay module: byte 2(k-1)+s sets relay k to s, other bytes are ignored.\n"
        "Without --device it opens a pseudo-terminal and prints its path on the first line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print one JSON object per line."));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("Listen on this serial device."),
                                    QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Line speed for --device (default 19200)."),
                                  QStringLiteral("rate"), QStringLiteral("19200"));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Also make a symbolic link with this name to the pseudo-terminal."),
        QStringLiteral("path"));
    parser.addOptions({json, device, baud, link});
    parser.process(app);
    const bool asJson = parser.isSet(json);

    int fd = -1;
    int slave = -1; // kept open so the pseudo-terminal survives the panel closing its side
    QString path;
    termios raw{};
    // Raw mode passes every byte through untouched. Byte 13 sets relay 7 to 1 (2 * 6 + 1); if the
    // terminal turned carriage return into newline it would arrive as 10, which sets relay 6 to 0.
    cfmakeraw(&raw);

    if (parser.isSet(device)) {
        path = parser.value(device);
        // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
        // open from waiting for a carrier signal.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        const speed_t speed = speedFor(parser.value(baud).toInt());
        if (speed == B0)
            return fail(QStringLiteral("unsupported line speed %1").arg(parser.value(baud)));
        cfsetspeed(&raw, speed);
        // CLOCAL ignores the modem control lines; CREAD turns the receiver on, without which no
        // byte would arrive.
        raw.c_cflag |= CLOCAL | CREAD;
        if (::tcsetattr(fd, TCSANOW, &raw) != 0)
            return fail(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    } else {
        char name[256] = {};
        // The raw settings go to the slave side, whose path lands in name for the panel to open.
        // This program reads the master side.
        if (::openpty(&fd, &slave, name, &raw, nullptr) != 0)
            return fail(QStringLiteral("cannot open a pseudo-terminal: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = QString::fromLocal8Bit(name);
    }

    QString linkPath;
    if (parser.isSet(link)) {
        linkPath = parser.value(link);
        const QFileInfo existing(linkPath);
        // A link left by an earlier run may be replaced, but a real file is never deleted.
        // exists() follows links, so a dangling one counts as absent here and is removed below.
        if (existing.exists() && !existing.isSymLink())
            return fail(QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath));
        QFile::remove(linkPath);
        if (!QFile::link(path, linkPath))
            return fail(QStringLiteral("cannot make the link %1").arg(linkPath));
    }

    if (asJson) {
        QJsonObject o{{QStringLiteral("device"), path}};
        if (!linkPath.isEmpty())
            o.insert(QStringLiteral("link"), linkPath);
        say(QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else {
        say(path.toLocal8Bit());
        // The hint goes to stderr so that stdout carries only the path and the state lines.
        if (!parser.isSet(device))
            std::fprintf(stderr,
                         "relay-module-sim: point the panel at it with\n"
                         "  [Ports]\n  COM1=%s\n"
                         "in ~/.config/Tarn-Relays/Tarn-Relays.ini. Ctrl+C ends.\n",
                         qPrintable(linkPath.isEmpty() ? path : linkPath));
    }

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    RelayModule module;
    int status = 0;
    while (!g_stop) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, -1);
        if (r < 0) {
            // A stop signal ends the endless wait this way: poll fails with EINTR and the loop
            // condition then sees g_stop.
            if (errno == EINTR)
                continue;
            status = fail(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        unsigned char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero is the end of the stream. Leaving by break rather than return lets the link be
        // removed below.
        if (n <= 0) {
            status = fail(QStringLiteral("%1 closed").arg(path));
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // A switched or an ignored byte gets a line, an unchanged one none. The byte is
            // applied first because the line shows the resulting states.
            if (module.apply(buf[i]) == RelayModule::Result::Unchanged)
                continue;
            say(asJson ? module.jsonLine(buf[i]) : module.textLine(buf[i]).toLocal8Bit());
        }
    }

    // Reached after a signal and after a read failure alike, so no link is left pointing at a
    // pseudo-terminal that is gone.
    if (!linkPath.isEmpty())
        QFile::remove(linkPath);
    if (slave >= 0)
        ::close(slave);
    ::close(fd);
    return status;
}
