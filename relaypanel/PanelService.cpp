// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelService.h"

#include "PanelBusAdaptor.h"
#include "PanelApplication.h"

#include "PanelController.h"
#include "RelayProtocol.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaProperty>
#include <QTimer>

#include <cstdio>

namespace {

// These error names are part of the bus interface: callers tell a bad argument, a closed port, a
// failed write, a waiting operator and a refusal by the rules apart by them, so changing one
// breaks its callers.
const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString PortClosed = QStringLiteral("org.tarn.Relays.Error.PortClosed");
const QString Failed = QStringLiteral("org.tarn.Relays.Error.Failed");
const QString Busy = QStringLiteral("org.tarn.Relays.Error.Busy");
const QString NotAllowed = QStringLiteral("org.tarn.Relays.Error.NotAllowed");

// RequestName's flag and answers, from the D-Bus specification.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;

} // namespace

PanelService::PanelService(PanelApplication &app, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_app(app), m_controller(app.controller()), m_bus(bus)
{
    // Without this registration QtDBus cannot marshal the list of booleans that Relays carries.
    qDBusRegisterMetaType<QList<bool>>();
    // The adaptor must be a child of this object: ExportAdaptors looks for adaptors among the
    // children, and the parent deletes it.
    new PanelBusAdaptor(this);
    // A click changes the state more than once; the bus hears of it once, when the dust settles.
    connect(&m_controller, &PanelController::changed, this, &PanelService::scheduleAnnounce);
    // The baseline for the first announce(): only what differs from the state at construction is
    // sent.
    m_announced = snapshot();
}

PanelService::~PanelService()
{
    if (m_registered)
        m_bus.unregisterObject(objectPath());
}

void PanelService::start()
{
    if (!m_bus.isConnected()) {
        unavailable(QStringLiteral("there is no session bus"));
        return;
    }
    // The object is there before the name is: whoever sees the name appear may call at once.
    if (!m_bus.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors)) {
        unavailable(QStringLiteral("%1 is taken on this connection").arg(objectPath()));
        return;
    }
    // Set before the name is granted, so announce() may signal from here on; unavailable() takes
    // it back if the request fails.
    m_registered = true;
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    // DoNotQueue turns a name held elsewhere into an immediate refusal instead of a place in the
    // queue.
    request << serviceName() << DoNotQueue;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(request), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError())
            unavailable(reply.error().message());
        else if (reply.value() != PrimaryOwner && reply.value() != AlreadyOwner)
            unavailable(QStringLiteral("another program holds the name"));
    });
}

// Serves failures before and after registration. Clearing m_registered silences announce() and
// keeps the destructor from unregistering a second time.
void PanelService::unavailable(const QString &why)
{
    if (m_registered) {
        m_bus.unregisterObject(objectPath());
        m_registered = false;
    }
    if (!m_unavailable.begins())
        return;
    fprintf(stderr, "Tarn-Relays: not offered on the session bus as %s: %s\n", qPrintable(serviceName()),
            qPrintable(why));
}

QString PanelService::interfaceName()
{
    // Read from the generated adaptor's class info, so the name in PropertiesChanged matches the
    // one the object is exported under.
    return QString::fromLatin1(PanelAdaptor::staticMetaObject.classInfo(
                                   PanelAdaptor::staticMetaObject.indexOfClassInfo("D-Bus Interface"))
                                   .value());
}

QList<bool> PanelService::relays() const
{
    const auto &on = m_controller.state().relayOn;
    return QList<bool>(on.begin(), on.end());
}

QStringList PanelService::labels() const
{
    const auto &labels = m_controller.state().labels;
    return QStringList(labels.begin(), labels.end());
}

int PanelService::band() const
{
    return m_controller.band();
}

QString PanelService::bandCode() const
{
    return m_controller.state().bandCode;
}

bool PanelService::portOpen() const
{
    return m_controller.portOpen();
}

int PanelService::pendingBand() const
{
    return m_controller.heldBand();
}

QString PanelService::antenna() const
{
    return m_controller.antenna();
}

QStringList PanelService::antennas() const
{
    return m_controller.allowedAntennas();
}

bool PanelService::txInhibit() const
{
    return m_controller.txInhibit();
}

void PanelService::SetRelay(int relay, bool on)
{
    // The range check must come before the array is indexed: relay 3 is relayOn[2], and relay 0
    // would wrap around to a huge index.
    if (relay < 1 || relay > RelayProtocol::ManualRelays) {
        fail(InvalidArgs, QStringLiteral("There is no relay %1: relays are 1 to %2")
                              .arg(relay)
                              .arg(RelayProtocol::ManualRelays));
        return;
    }
    // clickRelay() toggles, so a relay already in the wanted state must return here or it would be
    // flipped. SetRelay(3, true) with relay 3 on succeeds without a write, even while the operator
    // is being asked something.
    if (m_controller.state().relayOn[size_t(relay - 1)] == on || busy())
        return;
    QString error;
    if (!m_controller.clickRelay(relay, &error)) {
        // A closed port is reported as such even for a relay the rules own; NotAllowed is kept for
        // an open port.
        if (m_controller.relayFollowsRules(relay) && m_controller.portOpen())
            fail(NotAllowed, error);
        else
            clickFailed(QStringLiteral("Relay %1 not switched").arg(relay), error);
    }
    // Those who follow the signal see the change before the caller sees the reply.
    announce();
}

void PanelService::SelectBand(int band)
{
    if (band < 1 || band > RelayProtocol::IndicatorCount) {
        fail(InvalidArgs, QStringLiteral("There is no band %1: bands are 1 (160 m) to %2 (10 m)")
                              .arg(band)
                              .arg(RelayProtocol::IndicatorCount));
        return;
    }
    if (busy())
        return;
    QString error;
    if (!m_controller.clickBand(band, &error))
        clickFailed(QStringLiteral("Band %1 lit, its code not sent").arg(band), error);
    // Announced after a failure too, because the band is lit before its code goes out. A code held
    // back while the rig transmits is no error; PendingBand shows it.
    announce();
}

void PanelService::SelectAntenna(const QString &name)
{
    // Both answers are taken before the pick, so the error describes the choices as the caller
    // found them: an unknown name gives InvalidArgs, a known one outside the current row's list
    // NotAllowed, and anything else Failed or PortClosed.
    const bool known = Antennas::find(m_controller.antennas(), name) >= 0;
    const bool allowed = m_controller.allowedAntennas().contains(name, Qt::CaseInsensitive);
    if (busy())
        return;
    QString error;
    if (!m_controller.selectAntenna(name, &error)) {
        if (!known)
            fail(InvalidArgs, error);
        else if (!allowed)
            fail(NotAllowed, error);
        else
            fail(m_controller.portOpen() ? Failed : PortClosed, error);
    }
    announce();
}

void PanelService::fail(const QString &name, const QString &text)
{
    // Only a call from the bus has a caller to answer.
    if (calledFromDBus())
        sendErrorReply(name, text);
}

bool PanelService::busy()
{
    if (!m_app.operatorAsking())
        return false;
    fail(Busy, QStringLiteral("The panel waits for its operator to answer a message"));
    return true;
}

void PanelService::clickFailed(const QString &what, const QString &why)
{
    // The port is looked at after the attempt, so one found closed by then gives PortClosed rather
    // than Failed.
    fail(m_controller.portOpen() ? Failed : PortClosed, QStringLiteral("%1: %2").arg(what, why));
}

void PanelService::scheduleAnnounce()
{
    if (m_announceQueued)
        return;
    m_announceQueued = true;
    // The zero timer fires once control is back in the event loop, so three changed() signals in
    // one click lead to one announce(). If a slot has announced meanwhile, the flag is clear and
    // the timer does nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_announceQueued)
            announce();
    });
}

QVariantMap PanelService::snapshot() const
{
    // Every property of the interface, read as the adaptor reads it for the bus.
    QVariantMap values;
    const QMetaObject &adaptor = PanelAdaptor::staticMetaObject;
    // Starting at propertyOffset() leaves out objectName, which is inherited from QObject and not
    // part of the interface.
    for (int i = adaptor.propertyOffset(); i < adaptor.propertyCount(); ++i) {
        const char *name = adaptor.property(i).name();
        // property() looks the name up on this service, so each adaptor property needs a
        // Q_PROPERTY of the same spelling; otherwise its value is invalid.
        values.insert(QString::fromLatin1(name), property(name));
    }
    return values;
}

void PanelService::announce()
{
    m_announceQueued = false;
    const QVariantMap now = snapshot();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    // Updated even when nothing can be sent, so changes made before registration are not signalled
    // later.
    m_announced = now;
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        objectPath(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // Changed properties go out with their whole value: switching relay 3 sends the full Relays
    // list. The last argument, names whose values must be fetched again, is therefore empty.
    signal << interfaceName() << changed << QStringList();
    m_bus.send(signal);
}
