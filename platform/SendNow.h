// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractSocket>
#include <QByteArrayView>

// Writes `bytes` to a connected socket now, as QIODevice::write would: the number of bytes taken
// (sent, or kept in Qt's buffer to go as the peer reads), or -1 when none could be.
//
// While nothing of ours waits in Qt's buffer the bytes go straight to the kernel with one send(),
// so the order stays. Qt's own write keeps them until its write notifier fires, and switching that
// notifier on and off costs the event loop a wake-up each time: for a short line answered by a short
// line, that was most of the system calls of a request. What the kernel does not take at once goes
// through Qt as before, which keeps sending it and reports the socket's errors.
qint64 sendNow(QAbstractSocket &socket, QByteArrayView bytes);
