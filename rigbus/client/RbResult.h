// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusError>
#include <optional>
#include <utility>

// What every Rigbus client call hands back: a value, or the error that stopped it. Errors from the
// bus (no server, timeout, bad argument) and from the server (org.rigbus.Error.*) arrive the same
// way, so a caller checks one thing:
//
//     if (auto band = man->Band()) use(*band); else qWarning() << band.error().message();
template <typename T> class RbResult
{
public:
    RbResult(T value) : m_value(std::move(value)) {}
    RbResult(const QDBusError &error) : m_error(error) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only valid when ok().
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const & { return *m_value; }
    T &operator*() & { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }

    T valueOr(T fallback) const & { return m_value ? *m_value : std::move(fallback); }

    // Invalid (isValid() false) when ok().
    const QDBusError &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QDBusError m_error;
};

template <> class RbResult<void>
{
public:
    RbResult() = default;
    RbResult(const QDBusError &error) : m_error(error) {}

    bool ok() const { return !m_error.isValid(); }
    explicit operator bool() const { return ok(); }
    const QDBusError &error() const { return m_error; }

private:
    QDBusError m_error;
};
