// SPDX-License-Identifier: GPL-3.0-or-later
#include "BandEncoder.h"

#include "RelayLine.h"
#include "RelayProtocol.h"

#include <QCoreApplication>

// Looks up the band's code, writes its bytes to the port and returns the matching text; an unknown
// band is refused before anything is written, and error may be null in either failure.
std::optional<QString> BandEncoder(int band, RelayLine &port, QString *error)
{
    const int code = RelayProtocol::bandCode(band);
    if (code == 0) {
        // Code 0 would switch the antenna away without selecting a band.
        if (error)
            *error = QCoreApplication::translate("BandEncoder", "no band %1").arg(band);
        return std::nullopt;
    }
    if (!port.write(RelayProtocol::bandCodeBytes(code))) {
        if (error)
            *error = port.errorString();
        return std::nullopt;
    }
    return RelayProtocol::bandCodeText(code);
}
