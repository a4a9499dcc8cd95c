// SPDX-License-Identifier: GPL-3.0-or-later
#include "VfoTarget.h"

#include "HamlibTables.h"

VfoTarget vfoTarget(const QString &name, int recordVfo, bool split)
{
    const bool onVfo = recordVfo == 0 || recordVfo == 1;
    if (name.isEmpty() || name == QLatin1String("currVFO") || name == QLatin1String("RX"))
        return VfoTarget::Current;
    // hamlib's "VFO" is the VFO side as against memory.
    if (name == QLatin1String("VFO"))
        return onVfo ? VfoTarget::Current : VfoTarget::Unheld;
    if (name == QLatin1String("TX"))
        return split && onVfo ? VfoTarget::Transmit : VfoTarget::Current;
    const auto named = HamlibTables::rblVfoFor(name);
    if (!named)
        return VfoTarget::Unheld;
    if (*named == recordVfo)
        return VfoTarget::Current;
    // Split transmits on the VFO not in use.
    if (split && onVfo && (*named == 0 || *named == 1))
        return VfoTarget::Transmit;
    return VfoTarget::Unheld;
}
