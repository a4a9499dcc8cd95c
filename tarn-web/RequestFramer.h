// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Follows the bytes of one HTTP/1.1 connection as they arrive and finds where each request's head
// and body end, so that a request is judged by its size before anything holds it whole. It only
// frames: what a request asks for is the HTTP server's business. Pure: no socket, no clock.
//
// It is at least as strict as the server behind it, so that the two never disagree on where a
// request ends: lines end in LF or CRLF, empty lines before a request are skipped, a body is framed
// by Content-Length or chunked transfer coding, never both.
class RequestFramer
{
public:
    struct Limits
    {
        // The request line and every header line with their line ends, the empty line included.
        qsizetype maxHeadBytes = 8 * 1024;
        // The page sends none; a body is counted without its chunk framing.
        qsizetype maxBodyBytes = 64 * 1024;
    };

    enum class Stage {
        BetweenRequests, // nothing of a request yet: a new connection, or one idle after a request
        Head,
        Body,
        Upgraded, // the head asked for another protocol; no more HTTP follows
        Refused,
    };

    struct Refusal
    {
        int status = 0;       // 400, 405, 413, 431
        const char *reason{}; // the status line's words
        QString why;          // for the log
    };

    explicit RequestFramer(const Limits &limits) : m_limits(limits) {}

    // Takes the next bytes of the connection. After a refusal, or once upgraded, bytes are not looked
    // at any more.
    void feed(QByteArrayView bytes);

    Stage stage() const { return m_stage; }
    const Refusal &refusal() const { return m_refusal; }
    // Requests whose heads and bodies have arrived whole.
    int completed() const { return m_completed; }

private:
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    void headByte(char c);
    void endHead();
    void bodyBytes(QByteArrayView &bytes);
    void chunkBytes(QByteArrayView &bytes);
    void requestDone();
    void refuse(int status, const char *reason, const QString &why);

    Limits m_limits;
    Stage m_stage = Stage::BetweenRequests;
    Refusal m_refusal;
    int m_completed = 0;

    QByteArray m_head; // the head so far
    bool m_chunked = false;
    qint64 m_bodyLeft = 0; // of a Content-Length body, or of the chunk under way
    qint64 m_bodyTotal = 0;
    ChunkStep m_chunkStep = ChunkStep::Size;
    QByteArray m_line; // a chunk size or trailer line so far
    qsizetype m_trailerBytes = 0;
};
