// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildGuard.h"

#include <QObject>
#include <array>
#include <atomic>
#include <csignal>
#include <iterator>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The groups of guarded children still standing. A signal handler reads them, so they are plain
// lock-free slots; a test never has more than a few dozen children at once.
std::array<std::atomic<pid_t>, 256> g_groups{};

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kFatalSignals)];

void killGroups()
{
    for (std::atomic<pid_t> &slot : g_groups) {
        const pid_t group = slot.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
}

void onFatalSignal(int signal, siginfo_t *info, void *context)
{
    killGroups();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signal)
            continue;
        // Whoever held the signal before (QtTest prints where the test was, the default ends it)
        // goes on from here, as if this handler had never been there.
        const struct sigaction &previous = g_previous[i];
        sigaction(signal, &previous, nullptr);
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(signal, info, context);
        else if (previous.sa_handler == SIG_DFL)
            raise(signal); // delivered once this handler returns
        else if (previous.sa_handler != SIG_IGN)
            previous.sa_handler(signal);
        return;
    }
}

// Once, at the first start: by then QtTest has put its own handlers in place, and this one runs
// before them.
void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            struct sigaction action = {};
            action.sa_sigaction = onFatalSignal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(kFatalSignals[i], &action, &g_previous[i]);
        }
    });
}

void add(pid_t group)
{
    for (std::atomic<pid_t> &slot : g_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
    // All slots taken: the group still dies with its leader's parent death signal.
}

void remove(pid_t group)
{
    for (std::atomic<pid_t> &slot : g_groups) {
        pid_t expected = group;
        slot.compare_exchange_strong(expected, 0);
    }
}

// Lives as a child of the QProcess, so the group goes when the process object does.
class Group : public QObject
{
public:
    using QObject::QObject;
    ~Group() override { drop(); }

    void adopt(pid_t leader)
    {
        drop(); // a restart: the group of the last start goes first
        // Set here too: the group must exist before the child has run a line.
        setpgid(leader, leader);
        m_leader = leader;
        add(leader);
    }
    void drop()
    {
        if (m_leader <= 0)
            return;
        ::kill(-m_leader, SIGKILL);
        remove(m_leader);
        m_leader = 0;
    }

private:
    pid_t m_leader = 0;
};

} // namespace

namespace ChildGuard {

void guard(QProcess &process)
{
    const pid_t test = getpid();
    process.setChildProcessModifier([test] {
        // Between fork and exec: only calls that are safe there.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test) // the test died before the line above
            _exit(127);
    });
    auto *group = new Group(&process);
    QObject::connect(&process, &QProcess::stateChanged, group, [](QProcess::ProcessState state) {
        if (state == QProcess::Starting)
            installHandlers();
    });
    QObject::connect(&process, &QProcess::started, group,
                     [group, &process] { group->adopt(pid_t(process.processId())); });
}

} // namespace ChildGuard
