// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// A network namespace of the test's own, joined to this machine by a veth pair with a /30 of
// 10.219.0.0/16 chosen from the process id: the machine's end (hostAddress()) and the namespace's
// end (namespaceAddress()) reach each other and nothing else. Programs run inside through
// `ip netns exec` (program() with arguments()). Either end can be taken down and up, to make the
// link go silent the way a pulled cable or a dead router does: each end knows the other's hardware
// address for good, so with the machine's end down what the namespace sends vanishes unanswered. Everything
// is removed again with this object, also after a failed test; what a run that was killed left behind (its
// names carry its process id) goes at the next create(). Needs root and iproute2's `ip`.
class VethNamespace
{
public:
    enum class End { Machine, Namespace };

    VethNamespace();
    ~VethNamespace();

    VethNamespace(const VethNamespace &) = delete;
    VethNamespace &operator=(const VethNamespace &) = delete;

    // Empty when namespaces can be made here, else why not (for a skip message).
    static QString whyUnavailable();

    bool create();
    void remove();
    QString error() const { return m_error; }

    QHostAddress hostAddress() const { return m_host; }
    QHostAddress namespaceAddress() const { return m_inside; }
    // The command line that runs `program args` inside the namespace.
    QString program() const;
    QStringList arguments(const QString &program, const QStringList &args) const;

    bool setUp(End end, bool up);

private:
    bool ip(const QStringList &args, bool quiet = false);
    void removeOrphans();
    QString mac(End end) const;

    QString m_name;
    QString m_hostEnd;
    QString m_insideEnd;
    QHostAddress m_host;
    QHostAddress m_inside;
    bool m_created = false;
    QString m_error;
};
