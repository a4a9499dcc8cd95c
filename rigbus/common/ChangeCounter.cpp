// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChangeCounter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shared file holds one quint32 and nothing else, so server and client both map these 4 bytes.
constexpr size_t kSize = sizeof(quint32);

// Reads errno, so call it straight after the failed call, before a cleanup call such as close()
// can overwrite it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::unique_ptr<ChangeCounter> ChangeCounter::create(QString *error)
{
    // Without MFD_ALLOW_SEALING the F_ADD_SEALS step below would be refused.
    const int fd = memfd_create("rigbus-changes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        *error = systemError("memfd_create");
        return nullptr;
    }
    // MAP_FAILED stands for "nothing mapped yet", which the cleanup at the end tests.
    void *memory = MAP_FAILED;
    // Growing the empty file fills it with zeros, so the count starts at 0. The writable mapping
    // has to be made before the seals: F_SEAL_FUTURE_WRITE leaves an existing mapping writable but
    // refuses new ones.
    if (ftruncate(fd, kSize) != 0) {
        *error = systemError("ftruncate");
    } else if ((memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        *error = systemError("mmap");
    } else if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        // Without the write seal a client could set the count and be served a stale copy.
        *error = systemError("sealing the counter");
    } else {
        // The counter now owns both descriptor and mapping, and its destructor gives them back.
        return std::unique_ptr<ChangeCounter>(new ChangeCounter(fd, static_cast<quint32 *>(memory)));
    }
    // Only the failed steps arrive here.
    if (memory != MAP_FAILED)
        munmap(memory, kSize);
    close(fd);
    return nullptr;
}

ChangeCounter::~ChangeCounter()
{
    munmap(m_count, kSize);
    close(m_fd);
}

// Release: whatever the signal carries is stored before the count that announces it.
void ChangeCounter::add()
{
    // The count wraps from 4294967295 to 0.
    __atomic_add_fetch(m_count, 1, __ATOMIC_RELEASE);
}

quint32 ChangeCounter::value() const
{
    // Acquire pairs with the release in add().
    return __atomic_load_n(m_count, __ATOMIC_ACQUIRE);
}

std::unique_ptr<ChangeCounterView> ChangeCounterView::map(int fd, QString *error)
{
    // Fails for a descriptor whose file doesn't support seals, which refuses ordinary files too.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0) {
        *error = systemError("reading the counter's seals");
        return nullptr;
    }
    // The seal is checked before the size: once shrinking is ruled out, a size that is large
    // enough stays so.
    struct stat info = {};
    if ((seals & F_SEAL_SHRINK) == 0 || fstat(fd, &info) != 0 || info.st_size < off_t(kSize)) {
        *error = QStringLiteral("the counter's file may shrink or is too small");
        return nullptr;
    }
    // Read-only is a must, since the server's seal refuses new writable mappings. The mapping
    // outlives the descriptor, which is not closed here.
    void *memory = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        *error = systemError("mmap");
        return nullptr;
    }
    return std::unique_ptr<ChangeCounterView>(new ChangeCounterView(static_cast<const quint32 *>(memory)));
}

ChangeCounterView::~ChangeCounterView()
{
    munmap(const_cast<quint32 *>(m_count), kSize);
}

quint32 ChangeCounterView::value() const
{
    return __atomic_load_n(m_count, __ATOMIC_ACQUIRE);
}
