// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestFramer.h"

#include <QList>

namespace {

// Splits the byte stream of one connection into requests, storing only the head or the current
// chunk line and merely counting body bytes. feed() lets m_stage choose who takes the next bytes:
// headByte() collects a head, endHead() checks it and sets up the body's framing, and bodyBytes()
// or chunkBytes() counts the body down until requestDone() returns to BetweenRequests. Input may
// be cut anywhere, as all progress lives in members. A refusal or an upgrade ends the cycle for
// good.
constexpr qsizetype kMaxChunkLineBytes = 1024;

bool isTokenChar(char c)
{
    static constexpr QByteArrayView kSpecials = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Header values carry visible characters, blanks and tabs; a stray CR or NUL could make another
// reader see another header.
bool isFieldValue(QByteArrayView text)
{
    for (const char c : text) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up, such as
        // those of UTF-8 text, as negative and reject them.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

// Compares whole comma-separated items without regard to case: "keep-alive, Upgrade" contains
// "upgrade", "upgrades" does not.
bool hasToken(QByteArrayView list, QByteArrayView token)
{
    for (const QByteArray &item : list.toByteArray().split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Digits only, and small enough to compare: a longer number is over any limit anyway.
std::optional<qint64> contentLength(QByteArrayView text)
{
    // Fifteen digits stay below 10^15, so the sum below cannot overflow. Longer text becomes the
    // largest qint64, which endHead() then compares with the body limit; empty text is no number.
    if (text.isEmpty() || text.size() > 15)
        return text.isEmpty() ? std::nullopt : std::optional<qint64>(std::numeric_limits<qint64>::max());
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

void RequestFramer::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        switch (m_stage) {
        case Stage::Upgraded:
        case Stage::Refused:
            return;
        case Stage::BetweenRequests:
            // Line ends left over from the last request, as clients may send.
            if (bytes.front() == '\r' || bytes.front() == '\n') {
                bytes = bytes.sliced(1);
                continue;
            }
            // Takes no byte: the next turn hands this same one to headByte() as the head's first.
            m_stage = Stage::Head;
            continue;
        case Stage::Head:
            // One byte at a time, so that the head ends exactly at its last LF and whatever
            // follows in the same buffer is left for the body or the next request.
            headByte(bytes.front());
            bytes = bytes.sliced(1);
            continue;
        case Stage::Body:
            if (m_chunked)
                chunkBytes(bytes);
            else
                bodyBytes(bytes);
            continue;
        }
    }
}

void RequestFramer::headByte(char c)
{
    m_head.append(c);
    // Checked before the end of the head is looked for: a head of exactly maxHeadBytes passes, one
    // byte more is refused.
    if (m_head.size() > m_limits.maxHeadBytes) {
        refuse(431, "Request Header Fields Too Large",
               QStringLiteral("a request head over %1 bytes").arg(m_limits.maxHeadBytes));
        return;
    }
    if (c == '\n' && (m_head.endsWith("\n\n") || m_head.endsWith("\n\r\n")))
        endHead();
}

void RequestFramer::endHead()
{
    // "GET / HTTP/1.1\r\n\r\n" splits into the request line with its CR, "\r" and "", of which the
    // first stays. A head ends in two line ends, so at least one line is left for lines.front()
    // below.
    QList<QByteArray> lines = m_head.split('\n');
    m_head.clear();
    // The split leaves two empty items: the empty line and what follows its LF.
    lines.resize(lines.size() - 2);
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\r') || line.contains('\0'))
            return refuse(400, "Bad Request", QStringLiteral("a stray CR or NUL in the request head"));
    }

    // A doubled space gives a fourth, empty item, so the request is refused.
    const QList<QByteArray> requestLine = lines.front().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || requestLine.at(1).isEmpty() ||
        !isFieldValue(requestLine.at(1)) ||
        (requestLine.at(2) != "HTTP/1.1" && requestLine.at(2) != "HTTP/1.0"))
        return refuse(400, "Bad Request", QStringLiteral("a request line that is not HTTP/1.x"));
    // A tunnel would take the connection out of HTTP, and this server proxies nothing.
    if (requestLine.at(0) == "CONNECT")
        return refuse(405, "Method Not Allowed", QStringLiteral("CONNECT"));

    std::optional<qint64> length;
    bool lengthSeen = false;
    bool chunked = false;
    bool transferEncodingSeen = false;
    bool upgrade = false;
    bool connectionUpgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // No folded lines and no blank before the colon: readers differ on both.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refuse(400, "Bad Request", QStringLiteral("a header line that is not NAME: value"));
        const QByteArrayView name = QByteArrayView(line).first(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value))
            return refuse(400, "Bad Request", QStringLiteral("a control character in a header value"));
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const auto parsed = contentLength(value);
            // The same number on two lines is let through, 5 and then 6 is not; "5, 5" on one line
            // fails at the comma.
            if (!parsed || (lengthSeen && parsed != length))
                return refuse(400, "Bad Request", QStringLiteral("a Content-Length that is not one number"));
            lengthSeen = true;
            length = parsed;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // A second Transfer-Encoding line is refused even if it says chunked again, and so is
            // a list such as "gzip, chunked".
            if (transferEncodingSeen || value.compare("chunked", Qt::CaseInsensitive) != 0)
                return refuse(400, "Bad Request", QStringLiteral("a transfer coding other than chunked"));
            transferEncodingSeen = true;
            chunked = true;
        } else if (name.compare("Upgrade", Qt::CaseInsensitive) == 0) {
            upgrade = true;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            // Connection may come on several lines; a later one without the token must not undo an
            // earlier match.
            connectionUpgrade = connectionUpgrade || hasToken(value, "upgrade");
        }
    }
    // Two framings of one body are how one request is smuggled inside another.
    if (lengthSeen && chunked)
        return refuse(400, "Bad Request", QStringLiteral("both Content-Length and Transfer-Encoding"));
    if (length && *length > m_limits.maxBodyBytes)
        return refuse(413, "Content Too Large",
                      QStringLiteral("a declared body over %1 bytes").arg(m_limits.maxBodyBytes));
    // With neither header, or with a length of 0, the request ends with its head. Body is thus
    // entered without chunking only when length holds a positive number, which the dereference
    // below relies on.
    const bool hasBody = chunked || (length && *length > 0);
    // Both headers are needed; an Upgrade line alone leaves an ordinary request.
    if (upgrade && connectionUpgrade) {
        if (hasBody)
            return refuse(400, "Bad Request", QStringLiteral("a body with a protocol upgrade"));
        m_stage = Stage::Upgraded;
        ++m_completed;
        return;
    }
    if (!hasBody)
        return requestDone();
    m_chunked = chunked;
    m_bodyLeft = chunked ? 0 : *length;
    m_bodyTotal = 0;
    m_chunkStep = ChunkStep::Size;
    m_line.clear();
    m_trailerBytes = 0;
    m_stage = Stage::Body;
}

void RequestFramer::bodyBytes(QByteArrayView &bytes)
{
    // With 10 bytes left and 14 at hand, 10 are dropped and 4 stay in the caller's view, where
    // feed() goes on with them as the next request.
    const qsizetype taken = qsizetype(qMin<qint64>(m_bodyLeft, bytes.size()));
    bytes = bytes.sliced(taken);
    m_bodyLeft -= taken;
    if (m_bodyLeft == 0)
        requestDone();
}

void RequestFramer::chunkBytes(QByteArrayView &bytes)
{
    // "5\r\nhello\r\n0\r\n\r\n" goes through Size, Data with 5 left, DataEnd and Size again; the 0
    // leads to Trailer, where the empty line ends the request.
    if (m_chunkStep == ChunkStep::Data) {
        const qsizetype taken = qsizetype(qMin<qint64>(m_bodyLeft, bytes.size()));
        bytes = bytes.sliced(taken);
        m_bodyLeft -= taken;
        if (m_bodyLeft == 0)
            m_chunkStep = ChunkStep::DataEnd;
        return;
    }
    // The other steps are lines: a chunk's size, the line end after its data, a trailer.
    const char c = bytes.front();
    bytes = bytes.sliced(1);
    m_line.append(c);
    if (m_chunkStep == ChunkStep::Trailer) {
        // Counted over all trailer lines together, so that many short ones meet the limit too.
        if (++m_trailerBytes > m_limits.maxHeadBytes)
            return refuse(431, "Request Header Fields Too Large",
                          QStringLiteral("chunk trailers over %1 bytes").arg(m_limits.maxHeadBytes));
    } else if (m_line.size() > kMaxChunkLineBytes) {
        // Keeps m_line bounded when no LF comes; an extension after the semicolon counts as well.
        return refuse(400, "Bad Request",
                      QStringLiteral("a chunk size line over %1 bytes").arg(kMaxChunkLineBytes));
    }
    if (c != '\n')
        return;
    QByteArray line = m_line;
    m_line.clear();
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);

    switch (m_chunkStep) {
    case ChunkStep::Size: {
        const qsizetype semicolon = line.indexOf(';');
        // "1a;x=y" gives the digits "1a", a size of 26.
        const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
        bool ok = digits.size() <= 15;
        const qint64 size = ok ? digits.toLongLong(&ok, 16) : 0;
        // toLongLong() would take a sign or a 0x prefix in base 16, so both are ruled out here.
        if (!ok || digits.isEmpty() || digits.startsWith('-') || digits.startsWith('+') ||
            digits.toLower().startsWith("0x"))
            return refuse(400, "Bad Request", QStringLiteral("a chunk size that is not a hex number"));
        // Judged on the announced size, before the data arrives, and on the sum of all chunks so
        // far.
        if (m_bodyTotal + size > m_limits.maxBodyBytes)
            return refuse(413, "Content Too Large",
                          QStringLiteral("a chunked body over %1 bytes").arg(m_limits.maxBodyBytes));
        m_bodyTotal += size;
        m_bodyLeft = size;
        m_chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        return;
    }
    case ChunkStep::DataEnd:
        if (!line.isEmpty())
            return refuse(400, "Bad Request", QStringLiteral("chunk data longer than its size"));
        m_chunkStep = ChunkStep::Size;
        return;
    case ChunkStep::Trailer:
        if (line.isEmpty())
            requestDone();
        return;
    case ChunkStep::Data:
        return;
    }
}

// The count lets a caller notice a request that began and ended within one feed(), when the stage
// looks the same before and after.
void RequestFramer::requestDone()
{
    ++m_completed;
    m_stage = Stage::BetweenRequests;
}

void RequestFramer::refuse(int status, const char *reason, const QString &why)
{
    // No method leaves Refused, so the partial head or line is of no more use. The reason is kept
    // as a bare pointer; callers here pass string literals.
    m_stage = Stage::Refused;
    m_refusal = Refusal{status, reason, why};
    m_head.clear();
    m_line.clear();
}
