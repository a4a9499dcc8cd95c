// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The station the antenna tests run: three antennas on three band map rows, and relay 12 as the
// transmit inhibit. 20 m allows Beam (preferred) and Dipole, 30 m Dipole alone, 160 m the
// receive-only Loop before Dipole; 10.150 MHz lies outside every row. Sections of the settings
// file, to follow [StartUp].
inline QString antennaStation()
{
    return QStringLiteral("[Antennas]\n"
                          "Ant1=Beam|1010|-|TXRX\n"
                          "Ant2=Dipole|1011|5|TXRX\n"
                          "Ant3=Loop|0001|6,7|RX\n"
                          "[BandMap]\n"
                          "Row1=20 m|14.000|14.350|Beam+Dipole|5\n"
                          "Row2=30 m|10.100|10.150|Dipole|4\n"
                          "Row3=160 m|1.800|2.000|Loop+Dipole|1\n"
                          "[Safety]\n"
                          "TxInhibitRelay=12\n");
}
