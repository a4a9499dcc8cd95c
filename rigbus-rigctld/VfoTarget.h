// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Which of the record's values a VFO named by a client stands for. The record holds the current
// VFO's frequency, mode and width, and in split the transmit VFO's frequency (TXFreq); of any other
// VFO it knows nothing, and a client is told so rather than handed another VFO's values.
enum class VfoTarget {
    Current,  // Freq, Mode, Filter
    Transmit, // TXFreq: the other VFO of A and B while split is on
    Unheld,
};

// `name` as hamlib writes it ("VFOB", "Main", "currVFO", "TX"; empty when no VFO was named), the
// record's VFO (0 A, 1 B, 2 memory) and Split.
VfoTarget vfoTarget(const QString &name, int recordVfo, bool split);
