// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Registry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

// A registry held in memory, so that tests can give the lookups every kind of
// key and value. It records what was asked and which handles are still open.
class MemoryRegistry final : public Registry
{
public:
    struct Value
    {
        quint32 type = 0;
        QByteArray bytes;
    };

    void setValue(Key root, const QString &key, const QString &name, quint32 type, const QByteArray &bytes)
    {
        m_keys[path(root, key)].insert(name, Value{type, bytes});
    }
    // The key exists but cannot be opened with the access asked for.
    void denyKey(Key root, const QString &key)
    {
        m_keys[path(root, key)];
        m_denied.insert(path(root, key));
    }

    long openKey(Key root, const QString &subKey, quint32 access, Key *key) override
    {
        m_accessAsked.append(access);
        const QString p = path(root, subKey);
        if (!m_keys.contains(p))
            return FileNotFound;
        if (m_denied.contains(p))
            return AccessDenied;
        const Key handle = m_nextHandle++;
        m_open.insert(handle, p);
        *key = handle;
        return Success;
    }

    long queryValue(Key key, const QString &name, quint32 *type, unsigned char *data,
                    quint32 *byteCount) override
    {
        if (!m_open.contains(key))
            return InvalidHandle;
        m_valuesRead.append(name);
        const auto values = m_keys.value(m_open.value(key));
        if (!values.contains(name))
            return FileNotFound;
        const Value &value = values.value(name);
        if (quint32(value.bytes.size()) > *byteCount) {
            *byteCount = quint32(value.bytes.size());
            return MoreData;
        }
        std::copy(value.bytes.cbegin(), value.bytes.cend(), data);
        *type = value.type;
        *byteCount = quint32(value.bytes.size());
        return Success;
    }

    long closeKey(Key key) override { return m_open.remove(key) ? Success : InvalidHandle; }

    int openHandles() const { return int(m_open.size()); }
    QList<quint32> accessAsked() const { return m_accessAsked; }
    QStringList valuesRead() const { return m_valuesRead; }

private:
    static constexpr long InvalidHandle = 6;

    static QString path(Key root, const QString &key)
    {
        // Key names are not case-sensitive in a registry.
        return QString::number(root) + QLatin1Char('\\') + key.toLower();
    }

    QHash<QString, QHash<QString, Value>> m_keys;
    QSet<QString> m_denied;
    QHash<Key, QString> m_open;
    Key m_nextHandle = 100;
    QList<quint32> m_accessAsked;
    QStringList m_valuesRead;
};
