// SPDX-License-Identifier: GPL-3.0-or-later
#include "MosquittoBroker.h"

#include "ChildGuard.h"
#include "ListeningProcess.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

namespace {

// Runs a real mosquitto on loopback for tests and talks to it through mosquitto_pub and
// mosquitto_sub. start() comes first: it fills a temporary folder once with the login, client
// settings and, with TLS, certificates, then writes the configuration and waits until the broker
// accepts connections. The port that worked is kept in m_port, which the publish and subscribe
// helpers use, and which a later start() after kill() takes again. Failures on the way to a
// running broker return false and leave their reason in m_error.
const QString kPassword = QStringLiteral("73-de-tarn");

// Asks the system for a port by listening on port 0, and gives 0 if that fails. The probe closes
// on return, so another process may take the port before the broker does; start() therefore tries
// several times.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Replaces what the file held. A short write counts as failure, so a cut-off configuration is
// reported here and not by the program that reads it.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

MosquittoBroker::MosquittoBroker() : m_dir(QDir::tempPath() + QStringLiteral("/tarnmqtt-XXXXXX"))
{
    // It writes its log to a file of its own (log_dest file), which it flushes line by line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Once is enough: the guard covers every later start of the same process object, restarts
    // included.
    ChildGuard::guard(m_process);
}

// Runs before the members are destroyed, so the broker has stopped before its folder and process
// object go.
MosquittoBroker::~MosquittoBroker()
{
    kill();
}

// Reads the file afresh on each call, so it can be used while the broker runs. Empty when the file
// cannot be opened, as before the first start.
QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool MosquittoBroker::prepare()
{
    // Restarts keep the same login and certificates, so clients set up earlier still fit. The flag
    // is set only at the very end; after a failure, the next start() does all the steps again.
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // -b takes the password from the arguments instead of asking for it, which would hang here
    // with no terminal; -c creates the file anew.
    tool.start(QStringLiteral("mosquitto_passwd"),
               {QStringLiteral("-b"), QStringLiteral("-c"), passwd, username(), kPassword});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        m_error = QStringLiteral("mosquitto_passwd failed: %1").arg(QString::fromUtf8(tool.readAll()));
        return false;
    }
    // m_tls is read here once but in startOn() at every start, so it has to be settled before the
    // first start: set later, the configuration would name certificates that were never made. The
    // reason for a failure is already in m_error.
    if (m_tls && !makeCertificates())
        return false;
    // The clients' own configuration files: the login stays off every command line, and with TLS
    // every client, the helpers' and a test's own, trusts the broker's CA.
    QByteArray login = "-u " + username().toUtf8() + "\n-P " + kPassword.toUtf8() + "\n";
    if (m_tls)
        login += "--cafile " + QFile::encodeName(caFile()) + "\n";
    // The clients look in XDG_CONFIG_HOME for a file with their own program name, so the two names
    // below are fixed, and clientEnvironment() must point to this same folder.
    const QString clientConfig = m_dir.filePath(QStringLiteral("client"));
    // The chain stops at the first failure, and its order matters: mkpath() must have made the
    // client folder before the two files go into it.
    if (!writeFile(passwordFile(), kPassword.toUtf8() + '\n') ||
        !writeFile(wrongPasswordFile(), "not-the-password\n") || !QDir().mkpath(clientConfig) ||
        !writeFile(clientConfig + QStringLiteral("/mosquitto_pub"), login) ||
        !writeFile(clientConfig + QStringLiteral("/mosquitto_sub"), login)) {
        m_error = QStringLiteral("cannot write into %1").arg(m_dir.path());
        return false;
    }
    m_prepared = true;
    return true;
}

// Makes two separate CAs and a server certificate signed by the first. Nothing is signed by the
// second, so a client that trusts only otherCaFile() must refuse the broker.
bool MosquittoBroker::makeCertificates()
{
    // Clients check the host they dialled against subjectAltName, so the address and the name
    // both go there.
    const QString serverExtensions = m_dir.filePath(QStringLiteral("server.ext"));
    if (!writeFile(serverExtensions, "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=critical,CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n")) {
        m_error = QStringLiteral("cannot write %1").arg(serverExtensions);
        return false;
    }
    // EC P-256 keys are made in a blink, unlike RSA ones; all of it lasts a day at most and goes
    // with the folder.
    const auto newKey = [this](const QString &key) {
        // -nodes leaves the key unencrypted; with a passphrase on it, the broker would stop and
        // ask for one at start.
        return QStringList{QStringLiteral("-newkey"),  QStringLiteral("ec"),
                           QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                           QStringLiteral("-nodes"),   QStringLiteral("-keyout"),
                           m_dir.filePath(key)};
    };
    const auto newCa = [&](const QString &key, const QString &certificate, const QString &name) {
        return QStringList{QStringLiteral("req"),     QStringLiteral("-x509"),
                           QStringLiteral("-days"),   QStringLiteral("1"),
                           QStringLiteral("-subj"),   QStringLiteral("/CN=") + name,
                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
                           QStringLiteral("-out"),    certificate} +
               newKey(key);
    };
    const QString request = m_dir.filePath(QStringLiteral("server.csr"));
    // The order is fixed, as the last step signs the request from the third with the CA from the
    // first. && stops at the first failure, so m_error names the command that failed.
    return openssl(newCa(QStringLiteral("ca.key"), caFile(), QStringLiteral("Tarn test CA"))) &&
           openssl(newCa(QStringLiteral("other-ca.key"), otherCaFile(), QStringLiteral("Tarn other CA"))) &&
           openssl(QStringList{QStringLiteral("req"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=localhost"), QStringLiteral("-out"), request} +
                   newKey(QStringLiteral("server.key"))) &&
           openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                    QStringLiteral("-CA"), caFile(), QStringLiteral("-CAkey"),
                    m_dir.filePath(QStringLiteral("ca.key")), QStringLiteral("-set_serial"),
                    QStringLiteral("1"), QStringLiteral("-days"), QStringLiteral("1"),
                    QStringLiteral("-extfile"), serverExtensions, QStringLiteral("-out"),
                    m_dir.filePath(QStringLiteral("server.pem"))});
}

bool MosquittoBroker::openssl(const QStringList &args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("openssl"), args);
    // The exit status is checked as well because the exit code means nothing after a crash.
    // waitForFinished() is also false when openssl could not be started, and errorString() then
    // tells why.
    if (tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
        return true;
    m_error = QStringLiteral("openssl %1 failed: %2 %3")
                  .arg(args.join(QLatin1Char(' ')), tool.errorString(), QString::fromUtf8(tool.readAll()));
    return false;
}

bool MosquittoBroker::start()
{
    if (!prepare())
        return false;
    // A restart must come back on the port that clients already know, so it gets one try there and
    // no other port is chosen.
    if (m_port != 0)
        return startOn(m_port);
    // A port can be lost between the probe and the broker's own listen, so up to five are tried.
    // m_port is set only on success; after five failures it stays 0 and m_error holds the last
    // reason given by startOn().
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && startOn(port)) {
            m_port = port;
            return true;
        }
    }
    return false;
}

bool MosquittoBroker::startOn(quint16 port)
{
    // Run as root (CI), mosquitto would drop to the user "mosquitto", who cannot read our folder:
    // it stays the user who runs the test.
    const passwd *user = getpwuid(getuid());
    const QString conf = m_dir.filePath(QStringLiteral("mosquitto.conf"));
    // Only the port goes in through a single arg(); the three texts go in together, so a '%' in a
    // path or user name is not taken for a place marker.
    const QString text =
        QStringLiteral("listener %1 127.0.0.1\n"
                       "allow_anonymous false\n"
                       "password_file %2\n"
                       "persistence false\n"
                       "user %3\n"
                       "log_dest file %4\n"
                       "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
            .arg(port)
            .arg(m_dir.filePath(QStringLiteral("passwd")),
                 user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("root"),
                 m_dir.filePath(QStringLiteral("broker.log")));
    // These options belong to the listener named last before them, so they must follow the first
    // listener and precede the optional second one, as they are joined below.
    const QString tls = !m_tls ? QString()
                               : QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                                     .arg(caFile(), m_dir.filePath(QStringLiteral("server.pem")),
                                          m_dir.filePath(QStringLiteral("server.key")));
    const QString other = m_otherHost.isNull()
                              ? QString()
                              : QStringLiteral("listener %1 %2\n").arg(port).arg(m_otherHost.toString());
    if (!writeFile(conf, (text + tls + other).toUtf8())) {
        m_error = QStringLiteral("cannot write %1").arg(conf);
        return false;
    }
    m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("mosquitto does not start: %1").arg(m_process.errorString());
        return false;
    }
    // An empty reason means the broker accepts connections. With any other, the broker has ended
    // or been killed, so start() can use the same process object for its next try.
    m_error = ListeningProcess::whyNotListening(m_process, port, QStringLiteral("mosquitto"));
    if (m_error.isEmpty())
        return true;
    m_error += QStringLiteral(":\n") + log(); // what mosquitto said of it
    return false;
}

// Ends the broker with no chance to close its connections, as in a crash. The wait matters:
// start() needs the process gone and its port free. m_port is kept.
void MosquittoBroker::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

QProcessEnvironment MosquittoBroker::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("client")));
    return env;
}

// Sends the payload as one message. An empty one with retain set clears the topic's retained
// message, as MQTT defines it.
bool MosquittoBroker::publish(const QString &topic, const QByteArray &payload, bool retain) const
{
    // The payload goes on stdin (-s): any bytes, any size; -n for none, which -s refuses.
    QStringList args{QStringLiteral("-t"), topic,
                     payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    if (retain)
        args << QStringLiteral("-r");
    return runPub(args, payload);
}

// With -l each line of the input becomes a message of its own, all sent over one connection, which
// spares a process for each.
bool MosquittoBroker::publishLines(const QString &topic, const QByteArray &lines, bool retain) const
{
    QStringList args{QStringLiteral("-t"), topic, QStringLiteral("-l")};
    if (retain)
        args << QStringLiteral("-r");
    return runPub(args, lines);
}

bool MosquittoBroker::runPub(const QStringList &extra, const QByteArray &input) const
{
    QProcess pub;
    pub.setProcessEnvironment(clientEnvironment());
    pub.setProcessChannelMode(QProcess::ForwardedChannels);
    ChildGuard::guard(pub);
    // QoS 1 makes mosquitto_pub wait for the broker's acknowledgement, so a true result means that
    // the broker has taken the message and not just that it was sent.
    pub.start(QStringLiteral("mosquitto_pub"),
              QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(m_port), QStringLiteral("-q"), QStringLiteral("1")} +
                  extra);
    if (!pub.waitForStarted(5000))
        return false;
    pub.write(input);
    // -s and -l read until the end of input; without this the client would wait for more until the
    // 30 s are over.
    pub.closeWriteChannel();
    if (!pub.waitForFinished(30000)) {
        pub.kill();
        pub.waitForFinished();
        return false;
    }
    return pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}

// Returns one "topic payload" entry for each line printed, because of -v. A payload with line
// breaks in it is spread over several entries.
QStringList MosquittoBroker::subscribe(const QString &topic, int count, int waitSeconds) const
{
    QProcess sub;
    sub.setProcessEnvironment(clientEnvironment());
    sub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildGuard::guard(sub);
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(m_port), QStringLiteral("-t"), topic, QStringLiteral("-v"),
               QStringLiteral("-C"), QString::number(count), QStringLiteral("-W"),
               QString::number(waitSeconds)});
    // The tool's own limit (-W) should strike first, so this one is 5 s longer: waitSeconds 3
    // gives 8000 ms. It catches only a client that hangs or never started.
    if (!sub.waitForFinished((waitSeconds + 5) * 1000)) {
        sub.kill();
        sub.waitForFinished();
        return {};
    }
    // Running out of time before count messages have come is a non-zero exit too, so the result is
    // empty even if some arrived: all or nothing.
    if (sub.exitCode() != 0)
        return {};
    return QString::fromUtf8(sub.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
