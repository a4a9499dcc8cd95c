// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartUpPort.h"

#include "SerialPort.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "SettingsValues.h"

namespace StartUpPort {

// Turns the stored port number into a device path; text that does not convert, or a number below
// 1, gives an empty string before the [Ports] mapping is consulted.
QString device(const SettingsStore &store)
{
    const QString text = store.read(SettingsKeys::comPort());
    const auto number = text.isEmpty() ? std::optional<qint16>(1) : SettingsValues::toWholeNumber(text);
    if (!number || *number < 1)
        return {};
    const QString mapped = store.portDevice(*number);
    return mapped.isEmpty() ? SerialPort::defaultDevice(*number) : mapped;
}

} // namespace StartUpPort
