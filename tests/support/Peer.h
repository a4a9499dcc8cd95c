// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChildGuard.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The test's end of a rigbus-peer process: a Rigbus client in a process of its own. Waiting for
// its answers keeps this process's event loop running, so listeners advised from here are still
// told meanwhile.
class Peer
{
public:
    explicit Peer(const PrivateBus &bus)
    {
        ChildGuard::guard(m_process);
        m_process.setProcessEnvironment(bus.processEnvironment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_process.start(QStringLiteral(TARN_BUILD_DIR "/tests/rigbus/rigbus-peer"), QStringList());
        return m_process.waitForStarted(10000) &&
               waitFor([this] { return m_notes.contains(QStringLiteral("ready")); });
    }

    // Sends one line and returns its answer ("ok ..." or "error ..."), or "timeout".
    QString send(const QString &line, int timeoutMs = 20000)
    {
        post(line);
        return answer(timeoutMs);
    }
    // Sends one line without waiting; answer() collects its answer later.
    void post(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    QString answer(int timeoutMs = 20000)
    {
        if (!waitFor([this] { return !m_answers.isEmpty(); }, timeoutMs))
            return QStringLiteral("timeout");
        return m_answers.takeFirst();
    }

    // Lines other than answers ("event L E", "read ...", "called ..."), in arrival order.
    QStringList notes() const { return m_notes; }
    QStringList takeNotes()
    {
        QStringList taken = m_notes;
        m_notes.clear();
        return taken;
    }
    QStringList events() const { return m_notes.filter(QRegularExpression(QStringLiteral("^event "))); }

    template <typename Predicate> bool waitFor(Predicate done, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return done();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }
    bool waitForNote(const QString &note, int timeoutMs = 20000)
    {
        return waitFor([&] { return m_notes.contains(note); }, timeoutMs);
    }

    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitForExit(int timeoutMs = 10000)
    {
        return waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QProcess &process() { return m_process; }

private:
    void collect()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            if (line.startsWith(QLatin1String("ok")) || line.startsWith(QLatin1String("error")))
                m_answers << line;
            else
                m_notes << line;
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_answers;
    QStringList m_notes;
};
