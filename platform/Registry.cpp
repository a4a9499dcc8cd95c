// SPDX-License-Identifier: GPL-3.0-or-later
#include "Registry.h"

namespace {

// Supplies the registry that current() returns until setCurrent installs another; this one answers
// FileNotFound to every call and leaves the output parameters untouched, so callers must check the
// status first.
class SystemRegistry final : public Registry
{
public:
    long openKey(Key, const QString &, quint32, Key *) override { return FileNotFound; }
    long queryValue(Key, const QString &, quint32 *, unsigned char *, quint32 *) override
    {
        return FileNotFound;
    }
    long closeKey(Key) override { return FileNotFound; }
};

Registry *s_current = nullptr;

} // namespace

Registry::~Registry() = default;

Registry &Registry::current()
{
    static SystemRegistry system;
    return s_current ? *s_current : system;
}

void Registry::setCurrent(Registry *registry)
{
    s_current = registry;
}
