// SPDX-License-Identifier: GPL-3.0-or-later
#include "RigbusService.h"

#include "ConnectorObjects.h"
#include "Names.h"
#include "RigbusIntrospection.h"
#include "Schema.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QUuid>

using namespace RigbusSchema;

namespace {
// Puts the hub's connectors and rig-state objects on D-Bus and turns messages into hub or record
// operations, replies and signals. Messages for the rig-state objects enter through Tree, which
// answers plain reads in QtDBus's thread and queues the rest to the service's thread;
// handleManTree() then sorts them by interface and member. A write changes the record first, then
// announces the change, then answers the caller. Clients are known by their unique bus names: when
// one leaves, the hub drops it, and once the hub is idle a timer leads to idleTimeout().
const QString ServiceName = QLatin1String(RigbusNames::Service);
const QString ClassPath = QLatin1String(RigbusNames::ClassPath);
const QString ManRoot = QLatin1String(RigbusNames::ManRoot);
const QString ManInterface = QLatin1String(RigbusNames::ManInterface);
const QString EventInterface = QLatin1String(RigbusNames::EventInterface);
const QString RecordInterface = QLatin1String(RigbusNames::RecordInterface);
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

QString errorName(QDBusError::ErrorType type)
{
    return QDBusError::errorString(type);
}

// The interface identifiers a rig-state object answers: the current one and those it replaced.
const QList<QUuid> &manInterfaceIds()
{
    static const QList<QUuid> ids{
        QUuid(QStringLiteral("{9FC1B9EC-0558-11D2-9FFC-98D048BDA37B}")),
        QUuid(QStringLiteral("{AD389A8F-FD1A-11D1-9FFC-8703DD3BB166}")),
        QUuid(QStringLiteral("{4594EB2C-FD30-11D1-9FFC-836BBF2AD078}")),
        QUuid(QStringLiteral("{55AE250C-FD42-11D1-9FFC-AA4C780C17DF}")),
    };
    return ids;
}

// introspectionXml() appends this to a rig-state object's own interfaces, because that reply is
// put together by hand. The Properties part has to agree with the signatures serveProperties()
// accepts: ss for Get, ssv for Set and s for GetAll.
const char StandardInterfacesXml[] = "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
                                     "    <method name=\"Get\">\n"
                                     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                                     "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                                     "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                                     "    </method>\n"
                                     "    <method name=\"Set\">\n"
                                     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                                     "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                                     "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                                     "    </method>\n"
                                     "    <method name=\"GetAll\">\n"
                                     "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                                     "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
                                     "    </method>\n"
                                     "    <signal name=\"PropertiesChanged\">\n"
                                     "      <arg name=\"interface_name\" type=\"s\"/>\n"
                                     "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
                                     "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
                                     "    </signal>\n"
                                     "  </interface>\n"
                                     "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                                     "    <method name=\"Introspect\">\n"
                                     "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
                                     "    </method>\n"
                                     "  </interface>\n"
                                     "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
                                     "    <method name=\"Ping\"/>\n"
                                     "    <method name=\"GetMachineId\">\n"
                                     "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
                                     "    </method>\n"
                                     "  </interface>\n";

// "/RbMan/12" under "/RbMan" gives 12; anything else gives 0.
quint64 childId(const QString &path, const QString &root)
{
    if (!path.startsWith(root + QLatin1Char('/')))
        return 0;
    const QString tail = path.mid(root.size() + 1);
    bool ok = false;
    const quint64 id = tail.toULongLong(&ok);
    // Turning the number back into text admits one spelling per object: "12" passes, while "012"
    // and "+12" give 0 because they do not equal "12". A literal "0" gives 0 as well, so 0 can
    // never be the id of a reachable object.
    return ok && QString::number(id) == tail ? id : 0;
}
} // namespace

// What the tree shares with the service: the service, until it goes.
struct RigbusService::TreeGate
{
    // Tree holds the lock for as long as it uses the service pointer, and the service's destructor
    // takes it to clear that pointer. A pointer found set under the lock therefore stays valid
    // until the lock is released. Both sides share ownership of the gate, so it outlasts whichever
    // of them goes first.
    QMutex lock;
    RigbusService *service = nullptr;
};

// Routes every message for /RbMan and the paths under it to the service.
//
// The tree lives in QtDBus's own thread, where the messages arrive. A plain read (Get, GetAll) is
// answered there, straight away: handing it to the service's thread and the answer back costs two
// thread switches, which is most of what a read costs. Everything else goes to the service's thread,
// in order. While anything handed over is still under way, reads follow the same road, so that no
// read overtakes a write before it, nor the answers and signals that write sent.
class RigbusService::Tree : public QDBusVirtualObject
{
public:
    explicit Tree(std::shared_ptr<TreeGate> gate) : m_gate(std::move(gate)) {}

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QMutexLocker locker(&m_gate->lock);
        RigbusService *service = m_gate->service;
        if (!service) {
            // Returning true tells QtDBus that the message is taken care of, so the error has to
            // be sent here; without it the caller would wait until its call timed out.
            QDBusConnection(connection)
                .send(message.createErrorReply(errorName(QDBusError::UnknownObject),
                                               QStringLiteral("Rigbus is closing")));
            return true;
        }
        // A Set followed by a Get shows the count at work: the Set raises it to 1, so the Get is
        // queued behind it and makes it 2. Two decrements later it is 0 again, and the next Get is
        // answered here.
        if (m_handedOver == 0 && isPlainRead(message)) {
            service->answerRead(message);
            return true;
        }
        ++m_handedOver;
        // The service is the context of the queued call, so Qt discards the call if the service is
        // destroyed first. The count then stays raised, which no longer matters because the gate
        // is empty by that time. While the call runs, the tree still exists, since only the
        // service's destructor lets it go.
        QMetaObject::invokeMethod(
            service,
            [service, message, tree = this] {
                service->handleManTree(message);
                // Queued behind the answers and signals just sent, which go out from this thread.
                QMetaObject::invokeMethod(
                    tree, [tree] { --tree->m_handedOver; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        return true;
    }

    QString introspect(const QString &path) const override
    {
        const QMutexLocker locker(&m_gate->lock);
        return m_gate->service ? m_gate->service->introspectionXml(path) : QString();
    }

private:
    static bool isPlainRead(const QDBusMessage &message)
    {
        const QString member = message.member();
        return message.interface() == PropertiesInterface &&
               (member == QLatin1String("Get") || member == QLatin1String("GetAll"));
    }

    std::shared_ptr<TreeGate> m_gate;
    int m_handedOver = 0; // touched in the tree's thread only
};

RigbusService::RigbusService(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(IdleExitMs);
    // A client that arrives during the wait does not stop the timer, so idleness is checked again
    // when it expires. If the hub is in use by then nothing happens, and the next becameIdle
    // starts a full interval anew.
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_hub.isIdle())
            emit idleTimeout();
    });
    connect(&m_hub, &RigbusHub::becameIdle, &m_idleTimer, qOverload<>(&QTimer::start));
}

RigbusService::~RigbusService()
{
    // The paths go first so that no new message is routed here; only then is the gate emptied for
    // those already on their way.
    m_bus.unregisterObject(ClassPath, QDBusConnection::UnregisterTree);
    m_bus.unregisterObject(ManRoot, QDBusConnection::UnregisterTree);
    if (m_manTree) {
        {
            // Taking the lock waits for a message the tree is handling at this moment. Afterwards
            // the tree finds no service and answers with an error by itself. The gate exists
            // whenever the tree does, because start() makes it first.
            const QMutexLocker locker(&m_treeGate->lock);
            m_treeGate->service = nullptr;
        }
        // In the bus's thread it may be answering right now; it goes once that is done. QtDBus
        // waits in its own thread for its note that a registered object went, which in that thread
        // would wait for itself forever: it is no longer registered, so the note is not needed.
        if (m_manTree->thread() != thread()) {
            QObject::disconnect(m_manTree.get(), &QObject::destroyed, nullptr, nullptr);
            m_manTree.release()->deleteLater();
        }
    }
}

// Each failure returns false with its text in *error. Objects already made and paths already
// registered stay as they are until the destructor takes them down.
bool RigbusService::start(QString *error)
{
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("No D-Bus session bus: %1").arg(m_bus.lastError().message());
        return false;
    }
    m_classObject = std::make_unique<RbConnectorClassObject>(this);
    m_treeGate = std::make_shared<TreeGate>();
    m_treeGate->service = this;
    m_manTree = std::make_unique<Tree>(m_treeGate);
    // The connectors are the class object's children, found by their object names: no path of
    // their own to register, which for thousands of them would cost QtDBus's object tree dearly.
    // QtDBus lets no ordinary object live under a virtual one, so the tree covers /RbMan alone.
    if (!m_bus.registerObject(ClassPath, m_classObject.get(),
                              QDBusConnection::ExportAdaptors | QDBusConnection::ExportChildObjects) ||
        !m_bus.registerVirtualObject(ManRoot, m_manTree.get(), QDBusConnection::SubPath)) {
        *error = QStringLiteral("Cannot export the Rigbus objects");
        return false;
    }
    // Into the thread where QtDBus reads the bus, which its interface object lives in; a connection
    // without one keeps the tree here, and everything is handed over within this thread.
    if (const QDBusConnectionInterface *busInterface = m_bus.interface())
        m_manTree->moveToThread(busInterface->thread());
    // The bus sends this signal when a name changes hands, a client's unique name included. It is
    // the only notice of a client that ended without releasing what it held, so the subscription
    // is in place before the service name is taken and clients begin to call.
    m_bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QString, QString, QString)));
    // A server whose bus went away (the session ended) has nobody left to serve.
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                  QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                  SIGNAL(busLost()));
    // The name comes last. When the bus has started this program for a waiting call, it delivers
    // that call as soon as the name is owned, and the objects have to be exported by then.
    if (!m_bus.registerService(ServiceName)) {
        *error = QStringLiteral("Cannot own %1: %2").arg(ServiceName, m_bus.lastError().message());
        return false;
    }
    // Started by activation, or by hand: either way, a server nobody uses does not linger.
    m_idleTimer.start();
    return true;
}

void RigbusService::stop()
{
    // Only the name is given up; the objects remain exported until the destructor runs, so clients
    // that address this process by its unique name can still reach them.
    m_bus.unregisterService(ServiceName);
}

void RigbusService::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    // An empty new owner means that the name is gone, and a leading colon marks a unique name such
    // as ":1.42". Well-known names are passed over because clients are recorded by their unique
    // name, and a program may give up a well-known name and go on running.
    if (newOwner.isEmpty() && name.startsWith(QLatin1Char(':'))) {
        m_hub.dropClient(name);
        dropGoneConnectors();
    }
}

QString RigbusService::connectorPath(quint64 id)
{
    return ClassPath + QLatin1Char('/') + QString::number(id);
}

QString RigbusService::manPath(quint64 id)
{
    return ManRoot + QLatin1Char('/') + QString::number(id);
}

quint64 RigbusService::createConnector(const QString &client, RigbusHub::Failure *failure)
{
    const quint64 id = m_hub.createConnector(client, failure);
    if (id == 0)
        return 0;
    auto *connector = new RbConnectorObject(this, id, m_classObject.get());
    // The object name is the last element of the bus path: with id 7 the connector answers as
    // child "7" of the class object. The class object is also its parent in Qt and owns it, so
    // m_connectors holds plain pointers for lookup.
    connector->setObjectName(QString::number(id));
    m_connectors.insert(id, connector);
    return id;
}

bool RigbusService::releaseConnector(quint64 id, const QString &client, RigbusHub::Failure *failure)
{
    if (!m_hub.releaseConnector(id, client, failure))
        return false;
    // A release takes away the caller's hold, which need not be the last one. The bus object goes
    // only when the hub no longer knows the connector.
    if (!m_hub.hasConnector(id))
        dropConnector(m_connectors.find(id));
    return true;
}

void RigbusService::dropGoneConnectors()
{
    // Most clients that leave held no connector: then the counts agree and nothing is walked.
    if (m_connectors.size() == m_hub.connectorCount())
        return;
    // dropConnector() returns the iterator that follows the erased entry, so the loop never
    // advances from an entry that is gone.
    for (auto it = m_connectors.begin(); it != m_connectors.end();)
        it = m_hub.hasConnector(it.key()) ? std::next(it) : dropConnector(it);
}

QHash<quint64, RbConnectorObject *>::iterator
RigbusService::dropConnector(QHash<quint64, RbConnectorObject *>::iterator it)
{
    // Nameless, it is off the bus at once; it may be the object whose call is being answered, so
    // it goes later.
    it.value()->setObjectName(QString());
    it.value()->deleteLater();
    return m_connectors.erase(it);
}

void RigbusService::reply(const QDBusMessage &message, const QVariantList &arguments)
{
    // A caller may flag its message as wanting no reply. The work and its signals happen all the
    // same; only the answer is left out.
    if (message.isReplyRequired())
        m_bus.send(message.createReply(arguments));
}

void RigbusService::fail(const QDBusMessage &message, const QString &name, const QString &text)
{
    if (message.isReplyRequired())
        m_bus.send(message.createErrorReply(name, text));
}

bool RigbusService::expectSignature(const QDBusMessage &message, const QString &signature)
{
    // The comparison is exact, with no conversion between similar types. Code behind this check
    // reads args.at(n) without testing the length, so the check has to come first. On false the
    // error has been sent and the caller of this method just returns.
    if (message.signature() == signature)
        return true;
    fail(message, errorName(QDBusError::InvalidArgs),
         QStringLiteral("%1 takes arguments of signature '%2', not '%3'")
             .arg(message.member(), signature, message.signature()));
    return false;
}

void RigbusService::answerRead(const QDBusMessage &message)
{
    // Records change only in this service's own thread, and not while a read is answered here
    // (see Tree); the table of objects may, hence the lock.
    const QMutexLocker locker(&m_hub.tableLock());
    // This runs in the tree's thread with the gate's lock held, so the order of locking is gate
    // first, table second. Code that holds the table's lock must not wait for the gate, or the two
    // threads could block each other.
    handleManTree(message);
}

// The checks go from the object to the interface to the member, so the caller is told about the
// first part that does not fit. The result is true on every path, as unknown objects, interfaces
// and methods are answered here too. Plain reads come in through answerRead() in the tree's
// thread, the rest in the service's thread.
bool RigbusService::handleManTree(const QDBusMessage &message)
{
    const QString path = message.path();
    const QString iface = message.interface();
    const QString member = message.member();
    const quint64 id = childId(path, ManRoot);
    RigMan *man = id ? m_hub.man(id) : nullptr;

    // This precedes the test for a missing object because the root path has no rig-state object of
    // its own, yet tools need its list of children. Any other call to the root ends as an unknown
    // object.
    if (iface == IntrospectableInterface && member == QLatin1String("Introspect") &&
        (man || path == ManRoot)) {
        reply(message, {introspectionXml(path)});
        return true;
    }
    if (!man) {
        fail(message, errorName(QDBusError::UnknownObject),
             QStringLiteral("No such object path '%1'").arg(path));
        return true;
    }
    if (iface == PropertiesInterface) {
        handleProperties(message, id);
        return true;
    }
    // D-Bus lets a caller leave out the interface, and then the member name alone decides: record
    // methods are tried first, then commands, then the methods compared by name below. A record
    // method sent with the rig-state interface named is not taken here and ends as an unknown
    // method.
    if (const int method = recordMethodIndex(member);
        method >= 0 && (iface.isEmpty() || iface == RecordInterface)) {
        if (expectSignature(message, QLatin1String(recordMethods()[method].signature)))
            handleRecordMethod(message, id, RecordMethod(method));
        return true;
    }
    if (!iface.isEmpty() && iface != ManInterface) {
        fail(message, errorName(QDBusError::UnknownInterface),
             QStringLiteral("No such interface '%1' at object path '%2'").arg(iface, path));
        return true;
    }

    const int command = commandIndex(member);
    if (command >= 0) {
        if (expectSignature(message, signature(commands()[command])))
            handleCommand(message, id, command);
        return true;
    }

    const QString caller = message.service();
    const QVariantList args = message.arguments();
    RigbusHub::Failure failure;
    if (member == QLatin1String("Release")) {
        if (!expectSignature(message, QString()))
            return true;
        if (m_hub.releaseMan(id, caller, &failure))
            reply(message);
        else
            fail(message, failure.name, failure.message);
    } else if (member == QLatin1String("Advise")) {
        if (expectSignature(message, QStringLiteral("o")))
            reply(message,
                  {QVariant::fromValue(man->advise(caller, args.at(0).value<QDBusObjectPath>().path()))});
    } else if (member == QLatin1String("Unadvise")) {
        if (!expectSignature(message, QStringLiteral("u")))
            return true;
        // The cookie alone is not enough: the caller's unique name goes with it, and a pair that
        // unadvise() turns down is reported as no connection.
        if (man->unadvise(args.at(0).toUInt(), caller))
            reply(message);
        else
            fail(message, QString::fromLatin1(RigbusErrors::NoConnection),
                 QStringLiteral("The caller advised no listener under cookie %1").arg(args.at(0).toUInt()));
    } else if (member == QLatin1String("QueryInterface")) {
        if (expectSignature(message, QStringLiteral("s"))) {
            // Text that is no identifier gives a null QUuid and is answered with false, not with
            // an error. Spaces around the identifier are trimmed, and QUuid accepts either letter
            // case and missing braces.
            const QUuid asked(args.at(0).toString().trimmed());
            reply(message, {!asked.isNull() && manInterfaceIds().contains(asked)});
        }
    } else {
        fail(message, errorName(QDBusError::UnknownMethod),
             QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                 .arg(member, ManInterface, path, message.signature()));
    }
    return true;
}

void RigbusService::handleCommand(const QDBusMessage &message, quint64 man, int command)
{
    const Command &cmd = commands()[command];
    RigRecord &record = m_hub.man(man)->record();
    // The object is looked up without a test for null because handleManTree() has just found it in
    // the same run. The result lists the indexes of the fields that changed; if it is empty, no
    // PropertiesChanged is sent and the change count stays put.
    const QList<int> changed = record.applyCommand(command, message.arguments());

    const QString path = message.path();
    announceChanges(path, *m_hub.man(man), changed);
    if (!changed.isEmpty())
        m_hub.man(man)->detail().countChange();
    // The event does not depend on a change: it goes out even if the command left the record as it
    // was. Listeners that follow signals get it here, after the PropertiesChanged for the same
    // command, while advised listeners are called through EventDelivery. That gets the object's id
    // instead of a pointer, and the message is copied into the callback, because the answer may
    // come much later.
    const QString event = QString::fromLatin1(cmd.event);
    m_bus.send(QDBusMessage::createSignal(path, ManInterface, event));
    // The caller's answer waits until every listener has been told; the server goes on serving
    // other calls meanwhile, the listeners' own among them.
    EventDelivery::start(
        &m_hub, man, event, this, [this, message] { reply(message); }, SinkTimeoutMs);
}

void RigbusService::handleRecordMethod(const QDBusMessage &message, quint64 man, RecordMethod method)
{
    // There is no default case, so a compiler can warn when the enumeration gains a method that is
    // not handled here.
    switch (method) {
    case RecordMethod::SetFields:
        handleWholeWrite(message, man);
        return;
    case RecordMethod::SignalCount:
        handleSignalCount(message, *m_hub.man(man));
        return;
    }
}

void RigbusService::handleWholeWrite(const QDBusMessage &message, quint64 man)
{
    RigMan *rigMan = m_hub.man(man);
    QVariantMap values;
    // QtDBus hands over a dictionary as an undecoded QDBusArgument, which has to be streamed into
    // the map. The signature was checked before this call, so the argument exists.
    message.arguments().at(0).value<QDBusArgument>() >> values;
    // a{sv} arrives with each value still wrapped; the record stores plain values.
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().canConvert<QDBusVariant>())
            it.value() = it.value().value<QDBusVariant>().variant();
    }
    const WholeWrite write = WholeWrite::apply(rigMan->record(), rigMan->detail(), values);
    if (!write.ok()) {
        fail(message, write.errorName, write.errorText);
        return;
    }
    // The record's fields first: a reader that waits for a detail field (RigMode) then has the
    // record's side of the same write too.
    announceChanges(message.path(), *rigMan, write.recordChanged);
    announceDetailChanges(message.path(), *rigMan, write.detailChanged);
    // A write that touches both the record and the detail sends two PropertiesChanged signals but
    // counts as one change.
    if (write.changedAnything())
        rigMan->detail().countChange();
    reply(message);
}

// Both property interfaces share this handling and differ only in the three callables. get returns
// nothing for an unknown name, set returns a failure whose empty name means success, and all
// returns the complete map.
template <typename Get, typename Set, typename All>
void RigbusService::serveProperties(const QDBusMessage &message, const QString &interface, const Get &get,
                                    const Set &set, const All &all)
{
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const auto checkInterface = [&] {
        const QString iface = args.at(0).toString();
        if (iface.isEmpty() || iface == interface)
            return true;
        fail(message, errorName(QDBusError::UnknownInterface),
             QStringLiteral("No such interface '%1'").arg(iface));
        return false;
    };

    if (member == QLatin1String("Get")) {
        // The signature has to be tested first, since checkInterface() reads the first argument.
        // An empty interface name is accepted and means the interface being served.
        if (!expectSignature(message, QStringLiteral("ss")) || !checkInterface())
            return;
        const QString name = args.at(1).toString();
        // Get is declared to return a variant, so the value is wrapped; unwrapped it would go out
        // under its own type and break the signature callers expect.
        if (const std::optional<QVariant> value = get(name))
            reply(message, {QVariant::fromValue(QDBusVariant(*value))});
        else
            fail(message, errorName(QDBusError::UnknownProperty), unknownProperty(name));
    } else if (member == QLatin1String("Set")) {
        if (!expectSignature(message, QStringLiteral("ssv")) || !checkInterface())
            return;
        const RigbusHub::Failure failure =
            set(args.at(1).toString(), args.at(2).value<QDBusVariant>().variant());
        if (failure.name.isEmpty())
            reply(message);
        else
            fail(message, failure.name, failure.message);
    } else if (member == QLatin1String("GetAll")) {
        if (!expectSignature(message, QStringLiteral("s")) || !checkInterface())
            return;
        reply(message, {all()});
    } else {
        fail(message, errorName(QDBusError::UnknownMethod),
             QStringLiteral("No such method '%1' in interface '%2'").arg(member, PropertiesInterface));
    }
}

QString RigbusService::unknownProperty(const QString &name)
{
    return QStringLiteral("No such property '%1'").arg(name);
}

void RigbusService::handleDetailProperties(const QDBusMessage &message, quint64 man)
{
    RigMan *rigMan = m_hub.man(man);
    RecordDetail &detail = rigMan->detail();
    const auto get = [&](const QString &name) -> std::optional<QVariant> {
        // Reported properties are looked up before the fields and can only be read. Set tests them
        // first as well: otherwise a name that Get answers would be refused as unknown and not as
        // read-only.
        if (const int reported = reportedIndex(name); reported >= 0)
            return detail.reported(Reported(reported));
        const int index = RecordDetail::fieldIndex(name);
        if (index < 0)
            return std::nullopt;
        return detail.value(index);
    };
    const auto set = [&](const QString &name, const QVariant &value) -> RigbusHub::Failure {
        if (reportedIndex(name) >= 0)
            return {errorName(QDBusError::PropertyReadOnly),
                    QStringLiteral("Property '%1' is read-only").arg(name)};
        if (RecordDetail::fieldIndex(name) < 0)
            return {errorName(QDBusError::UnknownProperty), unknownProperty(name)};
        // One field is a whole write of one, with the same checks.
        const WholeWrite write = WholeWrite::apply(rigMan->record(), detail, {{name, value}});
        if (!write.ok())
            return {write.errorName, write.errorText};
        announceDetailChanges(message.path(), *rigMan, write.detailChanged);
        if (write.changedAnything())
            detail.countChange();
        return {};
    };
    const auto all = [&] {
        QVariantMap values;
        for (int i = 0; i < RecordDetail::FieldCount; ++i)
            values.insert(QLatin1String(RecordDetail::fields()[i].name), detail.value(i));
        // These are inserted after the fields, so if a name stood in both tables the reported
        // value would win, just as it does in Get.
        for (int i = 0; i < ReportedCount; ++i)
            values.insert(QLatin1String(reportedProperties()[i].name), detail.reported(Reported(i)));
        return values;
    };
    serveProperties(message, RecordInterface, get, set, all);
}

void RigbusService::handleProperties(const QDBusMessage &message, quint64 man)
{
    // value(0) gives an empty string when the message has no arguments, so a malformed call falls
    // through to serveProperties() and gets its signature error there. An empty or foreign
    // interface name takes the same way: the empty one is served as the rig-state interface, the
    // foreign one is refused.
    if (message.arguments().value(0).toString() == RecordInterface) {
        handleDetailProperties(message, man);
        return;
    }
    RigRecord &record = m_hub.man(man)->record();
    const auto get = [&](const QString &name) -> std::optional<QVariant> {
        const int index = propertyIndex(name);
        if (index < 0)
            return std::nullopt;
        return record.value(index);
    };
    const auto set = [&](const QString &name, const QVariant &value) -> RigbusHub::Failure {
        const int index = propertyIndex(name);
        if (index < 0)
            return {errorName(QDBusError::UnknownProperty), unknownProperty(name)};
        const Type type = properties()[index].type;
        // The signature ssv says nothing about the type inside the variant, so it is compared with
        // the schema here. The error names both the wanted type and the one that came.
        if (!RigRecord::holds(type, value))
            return {errorName(QDBusError::InvalidArgs),
                    QStringLiteral("Property '%1' is of type '%2' (%3), not '%4'")
                        .arg(name, signature(type), QLatin1String(typeName(type)),
                             QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType())))};
        // When setValue() returns false, nothing is announced or counted, but the caller still
        // gets a normal answer.
        if (record.setValue(index, value)) {
            announceChanges(message.path(), *m_hub.man(man), {index});
            m_hub.man(man)->detail().countChange();
        }
        return {};
    };
    const auto all = [&] {
        QVariantMap values;
        for (int i = 0; i < PropertyCount; ++i)
            values.insert(QLatin1String(properties()[i].name), record.value(i));
        return values;
    };
    serveProperties(message, ManInterface, get, set, all);
}

void RigbusService::announceChanges(const QString &path, RigMan &man, const QList<int> &fields)
{
    if (fields.isEmpty())
        return;
    QVariantMap changed;
    // The values are read back from the record, so it has to be updated before this is called.
    // Fields that changed together travel in one signal.
    for (const int field : fields)
        changed.insert(QLatin1String(properties()[field].name), man.record().value(field));
    sendPropertiesChanged(path, man, ManInterface, changed);
}

void RigbusService::announceDetailChanges(const QString &path, RigMan &man, const QList<int> &fields)
{
    if (fields.isEmpty())
        return;
    QVariantMap changed;
    // These indexes count through RecordDetail::fields(), not through properties(), so the two
    // announcing methods cannot take each other's lists.
    for (const int field : fields)
        changed.insert(QLatin1String(RecordDetail::fields()[field].name), man.detail().value(field));
    sendPropertiesChanged(path, man, RecordInterface, changed);
}

void RigbusService::sendPropertiesChanged(const QString &path, RigMan &man, const QString &interface,
                                          const QVariantMap &changed)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(path, PropertiesInterface, QStringLiteral("PropertiesChanged"));
    // The last argument is the list of properties whose new value has to be asked for. It is empty
    // because the signal carries every changed value itself.
    signal << interface << changed << QStringList();
    // Counted before it goes: a program whose write was answered finds it in the count.
    man.countSignal();
    m_bus.send(signal);
}

void RigbusService::handleSignalCount(const QDBusMessage &message, RigMan &man)
{
    if (!m_bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing)) {
        fail(message, errorName(QDBusError::NotSupported),
             QStringLiteral("This bus cannot pass files; follow the changes by asking the bus instead"));
        return;
    }
    QString why;
    const ChangeCounter *counter = man.signalCounter(&why);
    if (!counter) {
        fail(message, errorName(QDBusError::NotSupported),
             QStringLiteral("Cannot share the count of changes: %1").arg(why));
        return;
    }
    // QDBusUnixFileDescriptor duplicates the descriptor it is given, so the counter keeps its own
    // and the reply closes only the copy. The present value goes along, so the caller has a number
    // to compare later ones with.
    reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(counter->fd())),
                    QVariant::fromValue(counter->value())});
}

QString RigbusService::introspectionXml(const QString &path) const
{
    QString xml =
        QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n");
    // The two kinds of path get different descriptions. The root lists only its children, so ids 3
    // and 5 give two node elements named "3" and "5", relative to the root; a rig-state path lists
    // its interfaces and has no children.
    QList<quint64> children;
    if (path == ManRoot)
        children = m_hub.manIds();
    else
        xml += QString::fromUtf8(RigbusIntrospection::ManInterface) +
               QString::fromUtf8(RigbusIntrospection::RecordInterface);
    if (path != ManRoot)
        xml += QLatin1String(StandardInterfacesXml);
    for (const quint64 child : children)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    xml += QLatin1String("</node>\n");
    return xml;
}

void RigbusService::callSink(const RigMan::Sink &sink, const QString &event, Done done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(sink.client, sink.path, EventInterface, event);
    // A listener that has left is to be reported as gone, not started again by the bus just to
    // hear an event.
    call.setAutoStartService(false);
    // The watcher is a child of the service. If the service is destroyed before an answer comes,
    // the watcher goes with it and done is never called; otherwise done is called once, with one
    // outcome.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, SinkLostMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *w) {
                // The watcher is emitting the signal that runs this code, so it may not be deleted
                // on the spot.
                w->deleteLater();
                if (!w->isError()) {
                    done(Outcome::Answered);
                    return;
                }
                const QDBusError error = w->error();
                switch (error.type()) {
                // D-Bus has several errors for an answer that did not come; they count as one
                // outcome.
                case QDBusError::NoReply:
                case QDBusError::Timeout:
                case QDBusError::TimedOut:
                    done(Outcome::TimedOut);
                    break;
                // An unknown object counts as gone too: the program may still be running, but the
                // listener it advised is no longer there.
                case QDBusError::ServiceUnknown:
                case QDBusError::UnknownObject:
                case QDBusError::Disconnected:
                    done(Outcome::Gone);
                    break;
                default:
                    // QDBusError has no enumerator for this error, so it is recognised by its
                    // name. Whatever else arrives here, such as a listener without a method for
                    // the event, is a failure of a listener that is still present.
                    done(error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
                             ? Outcome::Gone
                             : Outcome::Failed);
                    break;
                }
            });
}
