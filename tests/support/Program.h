// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ChildGuard.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>

// A program of the system under test, its output kept to look for lines and echoed for the log.
class Program
{
public:
    explicit Program(const QString &name) : m_name(name)
    {
        // Merging puts stdout and stderr into one stream, so m_log holds both and lines() searches
        // both.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        ChildGuard::guard(m_process);
        // Runs when QProcess handles new output, in the event loop or inside one of its waits, so
        // m_log lags behind if the test does neither.
        QObject::connect(&m_process, &QProcess::readyRead, [this] {
            const QString text = QString::fromUtf8(m_process.readAll());
            m_log += text;
            for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
                fprintf(stderr, "[%s] %s\n", qPrintable(m_name), qPrintable(line));
        });
    }
    // m_log is declared after m_process and so is destroyed before it; ending the program here
    // keeps late output from reaching a string that is gone.
    ~Program() { stop(); }

    bool start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_program = program;
        m_args = args;
        m_process.setProcessEnvironment(env);
        m_process.start(program, args);
        return m_process.waitForStarted(5000);
    }
    // For use once the program has ended. The environment comes back from QProcess itself, and
    // m_log is not cleared, so lines() counts over all runs together.
    bool restart() { return start(m_program, m_args, m_process.processEnvironment()); }
    void kill()
    {
        // Without a process the id is 0, and a kill() on 0 would signal the test's own process
        // group.
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    // SIGTERM, and true when the program ended on it by itself with exit code 0.
    bool terminate()
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.terminate();
        return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    void stop()
    {
        // terminate() is also false for a program that ended with another exit code; kill() then
        // finds nothing running and returns.
        if (m_process.state() != QProcess::NotRunning && !terminate())
            kill();
    }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QString log() const { return m_log; }
    // Counts matching lines, not occurrences: "on" in a log of "on on", "off" and "on" gives 2.
    int lines(const QString &text) const
    {
        int n = 0;
        for (const QString &line : m_log.split(u'\n'))
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    QString m_name;
    QString m_program;
    QStringList m_args;
    QProcess m_process;
    QString m_log;
};
