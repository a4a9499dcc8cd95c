// SPDX-License-Identifier: GPL-3.0-or-later
#include "SendNow.h"

#include <sys/socket.h>

qint64 sendNow(QAbstractSocket &socket, QByteArrayView bytes)
{
    qsizetype sent = 0;
    const qintptr fd = socket.socketDescriptor();
    if (fd >= 0 && socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() == 0) {
        const ssize_t n = ::send(int(fd), bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent = qsizetype(n);
    }
    if (sent == bytes.size())
        return sent;
    // Also where send failed outright: Qt's own write then meets the error and reports it.
    const qint64 rest = socket.write(bytes.data() + sent, bytes.size() - sent);
    if (rest < 0)
        return sent > 0 ? sent : -1;
    socket.flush();
    return sent + rest;
}
