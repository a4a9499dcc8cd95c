// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>

// Keeps the programs a test starts from outliving it, however it ends. A guarded process starts
// in a process group of its own, so that whatever it starts in turn (the servers a bus daemon
// activates) can be found again. Its program dies with the test (PR_SET_PDEATHSIG), even when the
// test is killed outright; when the test aborts (a QFATAL, a failed sanitizer check, a crash),
// every group still standing is killed before the test goes; and when the QProcess object goes,
// after its own kill, so does anything left in the group.
namespace ChildGuard {

// Before the first start(): guards every start of `process` from then on.
void guard(QProcess &process);

} // namespace ChildGuard
