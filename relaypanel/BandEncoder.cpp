// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandEncoder.h"

#include "RelayProtocol.h"
#include "frmMonitor.h"

#include <QLabel>
#include <QPushButton>

bool BandEncoder(frmMonitor &monitor, QString *error)
{
    for (int index = 0; index < RelayProtocol::IndicatorCount; ++index) {
        if (monitor.bandIndicator(index)->isHidden())
            continue;
        const int code = RelayProtocol::bandCode(index + 1);
        if (!monitor.port().write(RelayProtocol::bandCodeBytes(code))) {
            if (error)
                *error = monitor.port().errorString();
            return false;
        }
        monitor.bandCodeDisplay()->setText(RelayProtocol::bandCodeText(code));
    }
    return true;
}
