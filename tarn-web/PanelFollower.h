// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WebProtocol.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QVariantMap>
#include <functional>

// The relay panel (org.tarn.Relays, /Panel) as the page sees it: its properties, followed through
// PropertiesChanged, and its methods for clicks, so that every rule (the interlock, saving, the
// rig's band winning back) stays the panel's. The panel is a window someone opens: it is never
// started from here, and it may come and go at any time. No call waits for the panel's answer.
class PanelFollower : public QObject
{
    Q_OBJECT
public:
    explicit PanelFollower(const QDBusConnection &bus, QObject *parent = nullptr);

    void start();
    const WebProtocol::Panel &state() const { return m_state; }

    // `done` gets an empty text when the panel carried it out, else why not.
    void setRelay(int relay, bool on, std::function<void(const QString &)> done);
    void selectBand(int band, std::function<void(const QString &)> done);

    static QString serviceName() { return QStringLiteral("org.tarn.Relays"); }

signals:
    void changed();

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    void readAll();
    void gone();
    void take(const QVariantMap &values);
    void call(const QString &method, const QVariantList &args, std::function<void(const QString &)> done);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    WebProtocol::Panel m_state;
    // Answers to a GetAll from before the panel's last coming or going are stale.
    quint64 m_generation = 0;
};
