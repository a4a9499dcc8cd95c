// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ProcStats.h"

#include <QtGlobal>

// Sizes of the reliability runs. The test command runs them small, so that the whole suite stays
// quick; TARN_SOAK=full (tools/soak) runs them at the size that gives the figures.
namespace Soak {

inline bool full()
{
    return qgetenv("TARN_SOAK") == "full";
}

inline int size(int quick, int soak)
{
    return full() ? soak : quick;
}

// Resident memory of a process in KiB; -1 when it cannot be read.
inline qint64 residentKiB(qint64 pid)
{
    return ProcStats::statusKiB(pid, "VmRSS");
}

// The sanitizers keep freed memory in quarantine and shadow every byte: resident memory then says
// nothing about leaks (LeakSanitizer does that job in that build).
inline bool sanitized()
{
#ifdef TARN_SANITIZED_BUILD
    return true;
#else
    return false;
#endif
}

} // namespace Soak
