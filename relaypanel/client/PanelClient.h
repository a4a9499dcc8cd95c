// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PanelProxy.h"
#include "RbResult.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

// The relay panel (org.tarn.Relays, /Panel) as another program on the bus sees it: its properties,
// followed through PropertiesChanged, and its methods, which take the path of a click so that every
// rule (the interlock, saving, the rig's band winning back) stays the panel's.
//
// The panel is a window someone opens: it is never started from here, and it may come and go at
// any time. No call waits for the panel's answer, so a panel that hangs holds up nothing.
//
// The properties are kept by their names in the interface, each as the type the interface gives
// it, so a property the panel gains reaches every program that links this without a change here.
class PanelClient : public QObject
{
    Q_OBJECT
public:
    // Called exactly once with how the call went: also when the panel is not there or goes away.
    using Done = std::function<void(const RbResult<void> &)>;

    explicit PanelClient(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PanelClient() override;

    // Listens for the panel's changes and reads it whole.
    void start();

    // Whether the last read of the panel succeeded and the panel has not left since.
    bool isPresent() const { return m_present; }
    // The properties last heard of, by name; empty while the panel is absent.
    const QVariantMap &properties() const { return m_properties; }
    template <typename T> T value(const QString &name) const { return m_properties.value(name).value<T>(); }

    // Calls a method of the panel through the proxy generated from its interface:
    //     panel.call([&](auto &p) { return p.SelectBand(band); }, done);
    // Refused without a call while the panel is absent.
    using Request = std::function<QDBusPendingCall(OrgTarnRelaysPanelInterface &)>;
    void call(const Request &request, Done done);

    static QString serviceName();

signals:
    // The panel was read whole after it was absent: at start, or when it came back.
    void arrived();
    // The panel left the bus, or a read of it failed; `why` says which in words.
    void absent(const QString &why);
    // Properties changed, by name; also after `arrived` (all of them) and `absent` (none left).
    void changed(const QStringList &names);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void readAll();
    void lose(const QString &why);
    void take(const QVariantMap &values);
    QVariant typed(const QString &name, const QVariant &value) const;

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    std::unique_ptr<OrgTarnRelaysPanelInterface> m_proxy;
    bool m_present = false;
    QVariantMap m_properties;
    // Answers to a read from before the panel's last coming or going are stale.
    quint64 m_generation = 0;
};
