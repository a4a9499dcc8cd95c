// SPDX-License-Identifier: GPL-3.0-or-later
#include "VethNamespace.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <unistd.h>

namespace {

QString ipTool()
{
    // Root's PATH has /usr/sbin; a test started with a user's PATH may not.
    return QStandardPaths::findExecutable(QStringLiteral("ip"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

} // namespace

VethNamespace::VethNamespace()
{
    const qint64 pid = QCoreApplication::applicationPid();
    m_name = QStringLiteral("tarn%1").arg(pid);
    // Interface names are at most 15 characters.
    m_hostEnd = QStringLiteral("tarn%1h").arg(pid % 10000000);
    m_insideEnd = QStringLiteral("tarn%1n").arg(pid % 10000000);
    const quint32 net = (10u << 24) | (219u << 16) | (quint32(pid % 16384) << 2);
    m_host = QHostAddress(net + 1);
    m_inside = QHostAddress(net + 2);
}

VethNamespace::~VethNamespace()
{
    remove();
}

QString VethNamespace::whyUnavailable()
{
    if (geteuid() != 0)
        return QStringLiteral("cutting a link needs a network namespace and a veth pair, which only root "
                              "can make (CI runs as root)");
    if (ipTool().isEmpty())
        return QStringLiteral("cutting a link needs iproute2's ip, which is not installed");
    return {};
}

bool VethNamespace::ip(const QStringList &args, bool quiet)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(ipTool(), args);
    if (tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
        return true;
    if (!quiet)
        m_error = QStringLiteral("ip %1 failed: %2 %3")
                      .arg(args.join(QLatin1Char(' ')), tool.errorString(),
                           QString::fromUtf8(tool.readAll()).trimmed());
    return false;
}

void VethNamespace::removeOrphans()
{
    // A run that was killed (a timeout, a crash) could not clean up: its names carry its process id.
    QProcess tool;
    tool.start(ipTool(), {QStringLiteral("netns"), QStringLiteral("list")});
    if (!tool.waitForFinished(10000))
        return;
    static const QRegularExpression ours(QStringLiteral("^tarn(\\d+)\\b"));
    const QStringList lines = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = ours.match(line);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid != QCoreApplication::applicationPid() &&
            QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            continue;
        ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("tarn%1h").arg(pid % 10000000)},
           true);
        ip({QStringLiteral("netns"), QStringLiteral("del"), QStringLiteral("tarn%1").arg(pid)}, true);
    }
}

bool VethNamespace::create()
{
    remove();
    removeOrphans();
    m_created = true;
    const QString host = m_host.toString() + QStringLiteral("/30");
    const QString inside = m_inside.toString() + QStringLiteral("/30");
    return ip({QStringLiteral("netns"), QStringLiteral("add"), m_name}) &&
           ip({QStringLiteral("link"), QStringLiteral("add"), m_hostEnd, QStringLiteral("address"),
               mac(End::Machine), QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
               QStringLiteral("name"), m_insideEnd, QStringLiteral("address"), mac(End::Namespace),
               QStringLiteral("netns"), m_name}) &&
           ip({QStringLiteral("addr"), QStringLiteral("add"), host, QStringLiteral("dev"), m_hostEnd}) &&
           ip({QStringLiteral("-n"), m_name, QStringLiteral("addr"), QStringLiteral("add"), inside,
               QStringLiteral("dev"), m_insideEnd}) &&
           setUp(End::Machine, true) && setUp(End::Namespace, true) &&
           ip({QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"),
               QStringLiteral("lo"), QStringLiteral("up")});
}

void VethNamespace::remove()
{
    if (!m_created)
        return;
    m_created = false;
    // One end goes with the other; the namespace's end goes with the namespace too.
    ip({QStringLiteral("link"), QStringLiteral("del"), m_hostEnd}, true);
    ip({QStringLiteral("netns"), QStringLiteral("del"), m_name}, true);
}

QString VethNamespace::program() const
{
    return ipTool();
}

QStringList VethNamespace::arguments(const QString &program, const QStringList &args) const
{
    // ip execs the program in its own place: the process a test starts is the program itself.
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), m_name, program} + args;
}

QString VethNamespace::mac(End end) const
{
    // Locally administered hardware addresses of our own, known before the ends exist.
    const quint32 index = (m_host.toIPv4Address() >> 2) & 0x3fff;
    return QStringLiteral("02:74:61:%1:%2:%3")
        .arg(index >> 8, 2, 16, QLatin1Char('0'))
        .arg(index & 0xff, 2, 16, QLatin1Char('0'))
        .arg(end == End::Machine ? 1 : 2, 2, 16, QLatin1Char('0'));
}

bool VethNamespace::setUp(End end, bool up)
{
    const QString state = up ? QStringLiteral("up") : QStringLiteral("down");
    const bool done =
        end == End::Machine
            ? ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), m_hostEnd, state})
            : ip({QStringLiteral("-n"), m_name, QStringLiteral("link"), QStringLiteral("set"),
                  QStringLiteral("dev"), m_insideEnd, state});
    if (!done || !up)
        return done;
    // Each end knows the other's hardware address for good, so with the far end down what is sent
    // vanishes and nothing answers, as behind a dead router (an address lookup that fails would
    // answer "No route to host" within seconds). An end taken down forgets its entry: set again.
    return ip({QStringLiteral("neigh"), QStringLiteral("replace"), m_inside.toString(),
               QStringLiteral("lladdr"), mac(End::Namespace), QStringLiteral("dev"), m_hostEnd,
               QStringLiteral("nud"), QStringLiteral("permanent")}) &&
           ip({QStringLiteral("-n"), m_name, QStringLiteral("neigh"), QStringLiteral("replace"),
               m_host.toString(), QStringLiteral("lladdr"), mac(End::Machine), QStringLiteral("dev"),
               m_insideEnd, QStringLiteral("nud"), QStringLiteral("permanent")});
}
