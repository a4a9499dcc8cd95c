// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>

class RelayLine;

// Sends band 1..10's code to relays 13 to 16 as one 4-byte write and returns
// the text Label2 is to show for it. When the write fails (or there is no
// such band) nothing is returned, so Label2 keeps its text, and the reason
// goes to *error.
std::optional<QString> BandEncoder(int band, RelayLine &port, QString *error = nullptr);
