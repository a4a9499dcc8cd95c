// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real mosquitto broker of the test's own: a free loopback port, logins only (one user from a
// password file made by mosquitto_passwd), nothing kept on disk. mosquitto_pub and mosquitto_sub
// run against it with the login in their own configuration files, never on their command line.
// With enableTls() its one listener speaks TLS only, with a CA and a server certificate for
// 127.0.0.1 and localhost made for this broker alone, and the clients trust that CA.
class MosquittoBroker
{
public:
    MosquittoBroker();
    ~MosquittoBroker();

    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Before the first start(): the listener takes TLS only.
    void enableTls() { m_tls = true; }
    // Before the first start(): a second listener, on the same port at this address of the
    // machine, for clients that reach the broker over a link of the test's own.
    void alsoListenOn(const QHostAddress &address) { m_otherHost = address; }

    // Starts the broker (again on the same port after a kill) and waits until it accepts
    // connections. False with the reason in error().
    bool start();
    void kill();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString otherAddress() const { return QStringLiteral("%1:%2").arg(m_otherHost.toString()).arg(m_port); }
    QString username() const { return QStringLiteral("station"); }
    // Files holding a password alone, for rigbus-mqtt's --password-file.
    QString passwordFile() const { return m_dir.filePath(QStringLiteral("password")); }
    QString wrongPasswordFile() const { return m_dir.filePath(QStringLiteral("wrong-password")); }
    // rigbus-mqtt's options to reach this broker with its login, as `role` for `station`; at
    // `broker` when that is given (the other address, say).
    QStringList bridgeArgs(const QString &role, const QString &station, const QString &broker = {}) const
    {
        return {QStringLiteral("--broker"),        broker.isEmpty() ? address() : broker,
                QStringLiteral("--station"),       station,
                QStringLiteral("--role"),          role,
                QStringLiteral("--username"),      username(),
                QStringLiteral("--password-file"), passwordFile()};
    }
    // With TLS: the CA that signed the broker's certificate, and another CA that signed nothing
    // the broker shows.
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.pem")); }
    QString error() const { return m_error; }
    QString log() const;

    // mosquitto_pub -t topic -m payload [-r]; true when the broker took it.
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false) const;
    // mosquitto_pub -l: every line of `lines` one message, as fast as it goes.
    bool publishLines(const QString &topic, const QByteArray &lines, bool retain = false) const;
    // Reads `count` messages of `topic` (retained ones first) with mosquitto_sub; each as
    // "topic payload". Empty when fewer came within the wait.
    QStringList subscribe(const QString &topic, int count, int waitSeconds = 10) const;
    // For programs that should run mosquitto_pub/mosquitto_sub with this login.
    QProcessEnvironment clientEnvironment() const;

private:
    bool runPub(const QStringList &extra, const QByteArray &input) const;
    bool prepare();
    bool makeCertificates();
    bool openssl(const QStringList &args);
    bool startOn(quint16 port);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QHostAddress m_otherHost;
    bool m_prepared = false;
    bool m_tls = false;
    QString m_error;
};
