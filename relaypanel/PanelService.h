// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <TroubleNotice.h>

class PanelApplication;
class PanelController;

// The panel on the session bus: org.tarn.Relays at /Panel, interface org.tarn.Relays.Panel (see
// interface/org.tarn.Relays.Panel.xml). A view of the panel application beside the window: other
// programs read the panel's state and switch a relay or a band through the same rules as a click;
// nothing here keeps state of its own, so the bus can never tell a different story from the window.
//
// It asks for the name without waiting for the bus daemon's answer: a panel whose name another
// program holds works on without the bus and says so once on stderr.
//
// Its members are those of the interface file: the generated PanelAdaptor puts them on the bus by
// reading the properties below by name and calling the slots of the same names.
class PanelService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_PROPERTY(QList<bool> Relays READ relays)
    Q_PROPERTY(QStringList Labels READ labels)
    Q_PROPERTY(int Band READ band)
    Q_PROPERTY(QString BandCode READ bandCode)
    Q_PROPERTY(bool PortOpen READ portOpen)
    Q_PROPERTY(int PendingBand READ pendingBand)
    Q_PROPERTY(QString Antenna READ antenna)
    Q_PROPERTY(QStringList Antennas READ antennas)
    Q_PROPERTY(bool TxInhibit READ txInhibit)

public:
    static QString serviceName() { return QStringLiteral("org.tarn.Relays"); }
    static QString objectPath() { return QStringLiteral("/Panel"); }
    static QString interfaceName();

    PanelService(PanelApplication &app, const QDBusConnection &bus, QObject *parent = nullptr);
    ~PanelService() override;

    // Puts the object on the bus and asks for the name; the answer comes on a later turn.
    void start();

    QList<bool> relays() const;
    QStringList labels() const;
    int band() const;
    QString bandCode() const;
    bool portOpen() const;
    int pendingBand() const;
    QString antenna() const;
    QStringList antennas() const;
    bool txInhibit() const;

public slots:
    void SetRelay(int relay, bool on);
    void SelectBand(int band);
    void SelectAntenna(const QString &name);

private:
    void nameReply(const QDBusMessage &reply);
    void nameError(const QDBusError &error);
    void unavailable(const QString &why);
    void scheduleAnnounce();
    // Sends PropertiesChanged for what differs from the last one sent.
    void announce();
    QVariantMap snapshot() const;
    void fail(const QString &name, const QString &text);
    // True, with an error sent, while the operator is being asked something: a request served from
    // inside that wait would run in the middle of what asked them (start-up, closing).
    bool busy();
    void clickFailed(const QString &what, const QString &why);

    PanelApplication &m_app;
    PanelController &m_controller;
    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_announceQueued = false;
    TroubleNotice m_unavailable;
    QVariantMap m_announced;
};
