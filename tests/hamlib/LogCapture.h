// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

// Records what the bridge logs (and still prints it), so tests can check that a fault is reported
// exactly once. One at a time per process.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    int count(QtMsgType type, const QRegularExpression &pattern) const
    {
        int n = 0;
        for (const Line &line : m_lines)
            n += line.type == type && pattern.match(line.text).hasMatch() ? 1 : 0;
        return n;
    }
    int count(QtMsgType type, const QString &pattern) const
    {
        return count(type, QRegularExpression(pattern));
    }
    void clear() { m_lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current) {
            s_current->m_lines.append(Line{type, QString::fromLatin1(context.category), text});
            if (s_current->m_previous)
                s_current->m_previous(type, context, text);
        }
    }

    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
    QList<Line> m_lines;
};
