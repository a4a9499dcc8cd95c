// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigChain.h"

#include "ChildGuard.h"
#include "ListeningProcess.h"
#include "WireTap.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

namespace {

const QString kBridge = QStringLiteral(TARN_BUILD_DIR "/rigbus-hamlib/rigbus-hamlib");
const QString kServer = QStringLiteral(TARN_BUILD_DIR "/rigbus-rigctld/rigbus-rigctld");

// Listening on port 0 lets the system choose. The probe closes on return, so the port is free at
// that moment but not reserved; 0 means none was found.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// Only the bridge and the server get the bus environment; rigctld is reached over TCP. The
// server's output stays readable because startServer() finds its port there, whereas the bridge's
// goes straight to the test's own.
RigChain::RigChain(const QProcessEnvironment &busEnvironment) : m_env(busEnvironment)
{
    m_rigctld.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_rigctld.setStandardOutputFile(QProcess::nullDevice());
    m_bridge.setProcessEnvironment(m_env);
    m_bridge.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.setProcessEnvironment(m_env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    for (QProcess *process : {&m_rigctld, &m_bridge, &m_server})
        ChildGuard::guard(*process);
}

// Clients end before what they talk to: the server, then the bridge, then rigctld, and the tap
// between those two last.
RigChain::~RigChain()
{
    stop(m_server);
    stop(m_bridge);
    killRigctld();
    m_tap.reset();
}

bool RigChain::startRigctld()
{
    // The port may be taken between probing and binding; a restart keeps the port it had.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // m_rigctldPort is set only once rigctld listens, so on a first start each attempt probes
        // for a new port. After that it stays fixed, and a bridge or tap already pointed at it can
        // reach the restarted rigctld.
        const quint16 port = m_rigctldPort != 0 ? m_rigctldPort : freeLoopbackPort();
        // -P RIG: the dummy keys by CAT, so PTT can be set and read.
        m_rigctld.start(QStringLiteral("rigctld"),
                        {QStringLiteral("-m"), QStringLiteral("1"), QStringLiteral("-T"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QString::number(port),
                         QStringLiteral("-P"), QStringLiteral("RIG")});
        // No retry here: a program that cannot be launched will not do better on another port.
        if (!m_rigctld.waitForStarted(5000)) {
            m_error = QStringLiteral("rigctld does not start: %1").arg(m_rigctld.errorString());
            return false;
        }
        if (ListeningProcess::untilListening(m_rigctld, port) == ListeningProcess::Wait::Listening) {
            m_rigctldPort = port;
            return true;
        }
        // The failed process must be gone before the next attempt can reuse m_rigctld.
        killRigctld();
    }
    m_error = QStringLiteral("rigctld does not accept connections");
    return false;
}

void RigChain::killRigctld()
{
    if (m_rigctld.state() == QProcess::NotRunning)
        return;
    m_rigctld.kill();
    m_rigctld.waitForFinished(5000);
}

// Belongs between startRigctld(), which supplies the port to tap, and startBridge(), which picks
// its port only once, at launch.
bool RigChain::tapRigctld()
{
    m_tap = std::make_unique<WireTap>(m_rigctldPort);
    if (!m_tap->start()) {
        m_error = QStringLiteral("the wire tap has no port");
        return false;
    }
    return true;
}

void RigChain::killBridge()
{
    if (m_bridge.state() == QProcess::NotRunning)
        return;
    m_bridge.kill();
    m_bridge.waitForFinished(5000);
}

// Waits only for the process to run, not for it to reach rigctld or the bus; a test has to wait
// for those itself.
bool RigChain::startBridge(int intervalMs)
{
    const quint16 port = m_tap ? m_tap->port() : m_rigctldPort;
    m_bridge.start(kBridge, {QStringLiteral("--port"), QString::number(port), QStringLiteral("--interval"),
                             QString::number(intervalMs)});
    if (!m_bridge.waitForStarted(5000)) {
        m_error = QStringLiteral("rigbus-hamlib does not start: %1").arg(m_bridge.errorString());
        return false;
    }
    return true;
}

bool RigChain::startServer(const QStringList &options)
{
    // Otherwise the listening line of an earlier run would match at once and give its old port.
    m_serverLog.clear();
    // Port 0 lets the server bind a free port by itself, which avoids the race startRigctld()
    // retries for; the real number is then read from its log.
    m_server.start(kServer, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
    if (!m_server.waitForStarted(5000)) {
        m_error = QStringLiteral("rigbus-rigctld does not start: %1").arg(m_server.errorString());
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        const QRegularExpressionMatch match = listening.match(serverLog());
        if (match.hasMatch()) {
            m_serverPort = quint16(match.captured(1).toUInt());
            return true;
        }
        m_server.waitForReadyRead(100);
    }
    m_error = QStringLiteral("rigbus-rigctld never said where it listens: %1").arg(serverLog());
    return false;
}

void RigChain::stopServer()
{
    stop(m_server);
}

// Moves what QProcess has buffered into m_serverLog, echoes just that new part, and returns
// everything since the last startServer().
QString RigChain::serverLog()
{
    const QString text = QString::fromUtf8(m_server.readAll());
    if (!text.isEmpty()) {
        m_serverLog += text;
        fputs(qPrintable(text), stderr);
    }
    return m_serverLog;
}

// Model 2 is Hamlib's network client, so the port may be that of rigctld or of rigbus-rigctld, and
// the same commands can be put to both.
RigChain::Run RigChain::rigctl(quint16 port, const QStringList &args)
{
    QProcess process;
    ChildGuard::guard(process);
    process.start(QStringLiteral("rigctl"),
                  QStringList{QStringLiteral("-m"), QStringLiteral("2"), QStringLiteral("-r"),
                              QStringLiteral("127.0.0.1:%1").arg(port)} +
                      args);
    Run run;
    // With the event loop running: the caller may be a Rigbus listener that must answer while the
    // requests it causes are told.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("rigctl did not finish");
        return run;
    }
    // Empty pieces are dropped, so one answer with its final newline gives one entry, not two.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    run.exitCode = process.exitCode();
    return run;
}
