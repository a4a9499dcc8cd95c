// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Where relay commands go, as the panel's rules see it: open or not, and
// whole writes that either all arrive or fail with a reason. The serial port
// is the one in the program; tests of the rules record the bytes instead.
class RelayLine
{
public:
    virtual ~RelayLine() = default;
    virtual bool isOpen() const = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QString errorString() const = 0;
};
