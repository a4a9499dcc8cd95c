// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EventDelivery.h"
#include "Hub.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class RbConnectorClassObject;
class RbConnectorObject;

// Puts the hub on the bus as org.rigbus.Rigbus:
//   /RbConnector      class object (org.rigbus.RbConnector): CreateInstance, ConnectorCount, SharedMan
//   /RbConnector/<n>  connectors (org.rigbus._RbConnector): RbMan, Release
//   /RbMan/<k>        rig-state objects (org.rigbus._RbMan): properties, commands, Advise, ...
// The class object and each connector are plain objects (ConnectorObjects.h) with adaptors written
// from the XML (RigbusAdaptors.h); the rig-state objects, with their many uniform members, are one
// table-driven tree under /RbMan.
// Callers are told apart by their unique bus name; a caller that leaves the bus loses its
// references and listeners. Introspection serves the interfaces of interface/org.rigbus.Rigbus.xml as
// written.
class RigbusService : public QObject, private SinkCaller
{
    Q_OBJECT
public:
    // How long a command waits for a listener to answer one event; one that lets it pass is passed
    // over by later events until its answer comes.
    static constexpr int SinkTimeoutMs = EventDelivery::DefaultWaitMs;
    // How long its answer may still come; a listener that stays silent that long is dropped.
    static constexpr int SinkLostMs = 25000;
    // How long the server stays without any object before it ends.
    static constexpr int IdleExitMs = 1000;

    explicit RigbusService(const QDBusConnection &bus, QObject *parent = nullptr);
    ~RigbusService() override;

    // Exports the objects, then takes the well-known name.
    bool start(QString *error);
    // Gives up the well-known name, so that the next request starts a fresh server.
    void stop();

    RigbusHub *hub() { return &m_hub; }

    // Makes a connector for `client` and puts it on the bus; 0 and `failure` when refused.
    quint64 createConnector(const QString &client, RigbusHub::Failure *failure);
    // Drops one of the client's references; the connector leaves the bus with its last one.
    bool releaseConnector(quint64 id, const QString &client, RigbusHub::Failure *failure);

    static QString connectorPath(quint64 id);
    static QString manPath(quint64 id);

signals:
    // Nothing was held for IdleExitMs.
    void idleTimeout();
    // The connection to the bus is gone.
    void busLost();

private:
    class Tree;
    struct TreeGate;

    bool handleManTree(const QDBusMessage &message);
    // A Get or GetAll under /RbMan, answered from the bus's thread.
    void answerRead(const QDBusMessage &message);
    void handleCommand(const QDBusMessage &message, quint64 man, int command);
    // org.freedesktop.DBus.Properties for the record's interface or, when asked by its name, the
    // detail's; both through serveProperties().
    void handleProperties(const QDBusMessage &message, quint64 man);
    // A method of org.rigbus.RbManRecord, its arguments checked.
    void handleRecordMethod(const QDBusMessage &message, quint64 man, RigbusSchema::RecordMethod method);
    // org.rigbus.RbManRecord.SetFields.
    void handleWholeWrite(const QDBusMessage &message, quint64 man);
    // Get/Set/GetAll of org.rigbus.RbManRecord's own properties.
    void handleDetailProperties(const QDBusMessage &message, quint64 man);
    // The calls of org.freedesktop.DBus.Properties, their signatures, the interface check and the
    // errors, the same for each interface (an empty interface in a call also names it). What
    // differs: `get(name)` gives the value, nothing for no such property; `set(name, value)` stores
    // and announces it and gives a failure, with an empty name when the value was taken; `all()`
    // gives every property. Callables, not std::function: every read comes this way.
    template <typename Get, typename Set, typename All>
    void serveProperties(const QDBusMessage &message, const QString &interface, const Get &get,
                         const Set &set, const All &all);
    static QString unknownProperty(const QString &name);
    // Takes the connectors the hub no longer has off the bus.
    void dropGoneConnectors();
    QHash<quint64, RbConnectorObject *>::iterator
    dropConnector(QHash<quint64, RbConnectorObject *>::iterator it);
    // org.freedesktop.DBus.Properties.PropertiesChanged for the fields whose value a write or a
    // command changed; nothing when none did.
    void announceChanges(const QString &path, RigMan &man, const QList<int> &fields);
    void announceDetailChanges(const QString &path, RigMan &man, const QList<int> &fields);
    void sendPropertiesChanged(const QString &path, RigMan &man, const QString &interface,
                               const QVariantMap &changed);
    // org.rigbus.RbManRecord.SignalCount: the shared count of the object's change signals.
    void handleSignalCount(const QDBusMessage &message, RigMan &man);
    QString introspectionXml(const QString &path) const;
    void callSink(const RigMan::Sink &sink, const QString &event, Done done) override;

    void reply(const QDBusMessage &message, const QVariantList &arguments = {});
    void fail(const QDBusMessage &message, const QString &name, const QString &text);
    bool expectSignature(const QDBusMessage &message, const QString &signature);

private slots:
    void nameOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    QDBusConnection m_bus;
    RigbusHub m_hub;
    QTimer m_idleTimer;
    std::unique_ptr<RbConnectorClassObject> m_classObject;
    QHash<quint64, RbConnectorObject *> m_connectors;
    std::shared_ptr<TreeGate> m_treeGate;
    std::unique_ptr<Tree> m_manTree;
};
