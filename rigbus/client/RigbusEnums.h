// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// The codes that Rigbus properties and command arguments carry. Every enumeration is a 32-bit
// value and the record stores any number, named or not: a peer may send codes these names do not
// cover, so never switch over them without a default branch. Members stand in their declared
// order, which is not always the order of their values.
namespace Rigbus {

enum rblMode : qint32 {
    rblLSB = 0,
    rblUSB = 1,
    rblCWW = 2,
    rblCWN = 3,
    rblAMW = 4,
    rblAMN = 5,
    rblFMW = 6,
    rblFMN = 7,
    rblFSKL = 8,
    rblFSKU = 9,
    rblPKTL = 10,
    rblPKTFM = 11,
};

enum rblFilter : qint32 {
    rblHz2400 = 0,
    rblHz2000 = 1,
    rblHz500 = 2,
    rblHz250 = 3,
    rblHz6000 = 4,
};

enum rblSplit : qint32 {
    rblSplitOn = 1,
    rblSplitOff = 0,
};

enum rblVFO : qint32 {
    rblVFOA = 0,
    rblVFOB = 1,
    rblMemory = 2,
};

// The middle member really is spelled rnl: peers compiled against the interface use that name.
enum rblCAT : qint32 {
    rblCATOff = 0,
    rnlCATOn = 1,
    rblCATLoop = 2,
};

enum rblAutoMode : qint32 {
    rblAutoModeOff = 0,
    rblAutoModeOn = 1,
};

enum rblQuillo : qint32 {
    rblQuilloOff = 0,
    rblQuilloOn = 1,
};

enum rblWindowState : qint32 {
    rblNormal = 0,
    rblMaximized = 2,
    rblMinimized = 1,
    rblLastValue = 3,
};

enum rblRXClar : qint32 {
    rblRXClarOff = 0,
    rblRXClarOn = 1,
};

enum rblTXClar : qint32 {
    rblTXClarOff = 0,
    rblTXClarOn = 1,
};

enum rblTuner : qint32 {
    rblTunerOff = 0,
    rblTunerOn = 1,
    rblTunerTuning = 2,
};

enum rblStepOpFreq : qint32 {
    rblStepUp = 1,
    rblStepDown = -1,
};

enum rblRPT : qint32 {
    rblRPTUp = 1,
    rblRPTDown = -1,
    rblSimplex = 0,
};

enum rblDial : qint32 {
    rblDialUnlocked = 0,
    rblDialLocked = 1,
};

enum rblPTT : qint32 {
    rblPTTRX = 0,
    rblPTTTX = 1,
};

enum rblMonitoring : qint32 {
    rblMonitoringOff = 0,
    rblMonitoringOn = 1,
};

} // namespace Rigbus
