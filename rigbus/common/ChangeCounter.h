// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

// How many change signals (PropertiesChanged) one rig-state object has sent, kept in a few bytes of
// shared memory that the server writes and its clients can only read.
//
// Why: a client that follows the record from those signals knows its copy is the record as it
// stands when it has taken in as many of them as the count says, with no round trip to the bus.
// The server adds one before each signal goes out, so a write another program has had answered
// already shows in the count. Only the count's low 32 bits are kept: clients compare, never
// subtract, and a load of 32 bits is atomic on every machine this runs on.
class ChangeCounter
{
public:
    // A new counter at 0, in sealed memory: its file can be handed out and mapped for reading
    // only. Null, with the reason, where the system cannot seal memory.
    static std::unique_ptr<ChangeCounter> create(QString *error);
    ~ChangeCounter();
    ChangeCounter(const ChangeCounter &) = delete;
    ChangeCounter &operator=(const ChangeCounter &) = delete;

    void add();
    quint32 value() const;
    // The memory's file, for handing to a client; it stays owned here.
    int fd() const { return m_fd; }

private:
    ChangeCounter(int fd, quint32 *count) : m_fd(fd), m_count(count) {}
    int m_fd;
    quint32 *m_count;
};

// A client's read-only view of a ChangeCounter.
class ChangeCounterView
{
public:
    // Maps the file a server handed out. Refused (null, with the reason) unless the file is sealed
    // against shrinking: a file that could shrink under the mapping would crash the reader.
    static std::unique_ptr<ChangeCounterView> map(int fd, QString *error);
    ~ChangeCounterView();
    ChangeCounterView(const ChangeCounterView &) = delete;
    ChangeCounterView &operator=(const ChangeCounterView &) = delete;

    quint32 value() const;

private:
    explicit ChangeCounterView(const quint32 *count) : m_count(count) {}
    const quint32 *m_count;
};
