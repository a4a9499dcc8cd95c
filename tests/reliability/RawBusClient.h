// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QtEndian>

#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A D-Bus connection written by hand, byte by byte, for messages that no D-Bus library would send:
// strings that are not UTF-8 or hold a NUL, bodies that do not match their signature. Little
// endian, method calls only, EXTERNAL authentication on a unix socket.
class RawBusClient
{
public:
    // The body of a message under construction; alignment counts from the start of the body, which
    // the header always ends on an 8-byte boundary.
    class Body
    {
    public:
        Body &align(int n)
        {
            while (m_bytes.size() % n)
                m_bytes.append('\0');
            return *this;
        }
        Body &byte(char c)
        {
            m_bytes.append(c);
            return *this;
        }
        Body &uint32(quint32 v)
        {
            align(4);
            char le[4];
            qToLittleEndian(v, le);
            m_bytes.append(le, 4);
            return *this;
        }
        Body &int32(qint32 v) { return uint32(quint32(v)); }
        // A string or object path: length, the bytes exactly as given, a NUL.
        Body &string(const QByteArray &bytes)
        {
            uint32(quint32(bytes.size()));
            m_bytes.append(bytes);
            m_bytes.append('\0');
            return *this;
        }
        Body &signature(const QByteArray &sig)
        {
            m_bytes.append(char(sig.size()));
            m_bytes.append(sig);
            m_bytes.append('\0');
            return *this;
        }
        Body &byteArray(const QByteArray &bytes)
        {
            uint32(quint32(bytes.size()));
            m_bytes.append(bytes);
            return *this;
        }
        const QByteArray &bytes() const { return m_bytes; }

    private:
        QByteArray m_bytes;
    };

    struct Reply
    {
        int type = 0; // 2 method return, 3 error
        QString errorName;
    };

    ~RawBusClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connects to a "unix:path=..." address, authenticates and says Hello.
    bool connect(const QString &address)
    {
        const QString prefix = QStringLiteral("unix:path=");
        if (!address.startsWith(prefix))
            return false;
        const QByteArray path = address.mid(prefix.size()).section(QLatin1Char(','), 0, 0).toLocal8Bit();
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (m_fd < 0 || size_t(path.size()) >= sizeof where.sun_path)
            return false;
        memcpy(where.sun_path, path.constData(), size_t(path.size()));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0)
            return false;
        const QByteArray uid = QByteArray::number(::getuid()).toHex();
        if (!sendAll(QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n"))
            return false;
        const QByteArray answer = readLine();
        if (!answer.startsWith("OK "))
            return false;
        if (!sendAll("BEGIN\r\n"))
            return false;
        const auto hello = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello",
                                "org.freedesktop.DBus", QByteArray(), Body());
        return hello && hello->type == 2;
    }

    // Sends a method call whose header claims `signature` for `body`, and waits for its answer.
    // nullopt: the connection was closed instead (or nothing came back in time).
    std::optional<Reply> call(const QByteArray &path, const QByteArray &interface, const QByteArray &member,
                              const QByteArray &destination, const QByteArray &signature, const Body &body,
                              int timeoutMs = 10000)
    {
        const quint32 serial = ++m_serial;
        Body header; // the same rules of alignment hold for the header from its first byte
        header.byte('l').byte(1).byte(0).byte(1).uint32(quint32(body.bytes().size())).uint32(serial);
        Body fields;
        const auto field = [&fields](char code, char type, const QByteArray &value) {
            fields.align(8).byte(code).signature(QByteArray(1, type));
            if (type == 'g')
                fields.signature(value);
            else
                fields.string(value);
        };
        field(1, 'o', path);
        if (!interface.isEmpty())
            field(2, 's', interface);
        field(3, 's', member);
        field(6, 's', destination);
        if (!signature.isEmpty())
            field(8, 'g', signature);
        // The array of fields starts at offset 16, already 8-aligned, so its own alignment holds.
        header.uint32(quint32(fields.bytes().size()));
        QByteArray message = header.bytes() + fields.bytes();
        while (message.size() % 8)
            message.append('\0');
        message += body.bytes();
        if (!sendAll(message))
            return std::nullopt;
        return awaitReply(serial, timeoutMs);
    }

    bool isOpen() const { return m_fd >= 0; }

private:
    bool sendAll(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // Reads whatever arrives within the deadline into m_in; false when the peer closed.
    bool fill(QDeadlineTimer deadline)
    {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready <= 0)
            return !deadline.hasExpired();
        char chunk[65536];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_in.append(chunk, n);
        return true;
    }

    QByteArray readLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_in.contains("\r\n")) {
            if (!fill(deadline) || deadline.hasExpired())
                return {};
        }
        const qsizetype end = m_in.indexOf("\r\n");
        const QByteArray line = m_in.left(end);
        m_in.remove(0, end + 2);
        return line;
    }

    static quint32 le32(const QByteArray &bytes, qsizetype at)
    {
        const auto byteAt = [&](qsizetype i) { return quint32(uchar(bytes.at(at + i))); };
        return byteAt(0) | byteAt(1) << 8 | byteAt(2) << 16 | byteAt(3) << 24;
    }

    // Messages that arrive until the answer to `serial`; signals and others are passed over.
    std::optional<Reply> awaitReply(quint32 serial, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_in.size() >= 16) {
                const qsizetype fieldsLength = le32(m_in, 12);
                const qsizetype headerEnd = (16 + fieldsLength + 7) / 8 * 8;
                const qsizetype total = headerEnd + le32(m_in, 4);
                if (m_in.size() < total)
                    break;
                Reply reply;
                reply.type = m_in.at(1);
                quint32 replySerial = 0;
                // Header fields: (byte code, variant) structs, each 8-aligned.
                for (qsizetype at = 16; at < 16 + fieldsLength;) {
                    at = (at + 7) / 8 * 8;
                    const char code = m_in.at(at);
                    const int sigLength = m_in.at(at + 1);
                    const char type = m_in.at(at + 2);
                    at += 3 + sigLength;
                    if (type == 'u') {
                        at = (at + 3) / 4 * 4;
                        if (code == 5)
                            replySerial = le32(m_in, at);
                        at += 4;
                    } else if (type == 'g') {
                        at += 1 + m_in.at(at) + 1;
                    } else { // s or o
                        at = (at + 3) / 4 * 4;
                        const qsizetype length = le32(m_in, at);
                        if (code == 4)
                            reply.errorName = QString::fromUtf8(m_in.mid(at + 4, length));
                        at += 4 + length + 1;
                    }
                }
                m_in.remove(0, total);
                if ((reply.type == 2 || reply.type == 3) && replySerial == serial)
                    return reply;
            }
            if (!fill(deadline) || deadline.hasExpired())
                return std::nullopt;
        }
    }

    int m_fd = -1;
    quint32 m_serial = 0;
    QByteArray m_in;
};
