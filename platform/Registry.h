// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// A read-only view of a hierarchical registry of keys and typed values.
// Linux has no such registry: the system instance holds no keys at all, so
// every lookup fails the way a missing key does. Tests install an in-memory
// instance to drive the callers through every case.
class Registry
{
public:
    using Key = quint32;

    static constexpr Key LocalMachine = 0x80000002u;

    // Status codes as the callers expect them from a registry call.
    static constexpr long Success = 0;
    static constexpr long FileNotFound = 2;
    static constexpr long AccessDenied = 5;
    static constexpr long MoreData = 234;

    // Value types.
    static constexpr quint32 TypeString = 1;
    static constexpr quint32 TypeDword = 4;

    virtual ~Registry();

    // Opens subKey below root with the given access mask; on success stores
    // a handle in *key that must be given back to closeKey().
    virtual long openKey(Key root, const QString &subKey, quint32 access, Key *key) = 0;
    // Reads value name of an open key into data, at most *byteCount bytes.
    // On success *type is the value's type and *byteCount the bytes written;
    // a value larger than the buffer gives MoreData and writes nothing.
    virtual long queryValue(Key key, const QString &name, quint32 *type, unsigned char *data,
                            quint32 *byteCount) = 0;
    virtual long closeKey(Key key) = 0;

    // The registry in use; the system one unless a test installed another.
    static Registry &current();
    // nullptr restores the system registry. The caller keeps ownership.
    static void setCurrent(Registry *registry);
};
