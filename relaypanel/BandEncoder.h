// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class frmMonitor;

// Sends the code of the lit band indicator to relays 13 to 16 as one 4-byte
// write and shows it in Label2. With no indicator lit it does nothing. When
// the write fails Label2 keeps its text and the reason goes to *error.
bool BandEncoder(frmMonitor &monitor, QString *error = nullptr);
