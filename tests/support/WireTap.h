// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// A TCP relay on a free loopback port in front of a server on `targetPort`, keeping every line its
// clients send: what a program really puts on the wire (rigbus-hamlib to rigctld, say). It runs in
// a thread of its own, so that a test that blocks for a while never holds the traffic up.
class WireTap : public QThread
{
    Q_OBJECT
public:
    explicit WireTap(quint16 targetPort);
    ~WireTap() override;

    // Listens; false when no port could be had.
    bool start();
    quint16 port() const { return m_port; }
    // The lines sent towards the server so far, without their line ends.
    QByteArrayList lines() const;
    void clear();

protected:
    void run() override;

private:
    void keep(QByteArray &pending, const QByteArray &bytes);

    const quint16 m_targetPort;
    mutable QMutex m_mutex;
    QWaitCondition m_started;
    quint16 m_port = 0;
    bool m_ready = false;
    QByteArrayList m_lines;
};
