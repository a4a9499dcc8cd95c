// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PanelClient.h"
#include "WebProtocol.h"

#include <QObject>

// The relay panel as the page shows it: the panel client's properties in the page's terms, and its
// methods for the page's clicks, so that every rule stays the panel's.
class PanelFollower : public QObject
{
    Q_OBJECT
public:
    explicit PanelFollower(const QDBusConnection &bus, QObject *parent = nullptr);

    void start() { m_panel.start(); }
    const WebProtocol::Panel &state() const { return m_state; }

    void setRelay(int relay, bool on, PanelClient::Done done);
    void selectBand(int band, PanelClient::Done done);
    void selectAntenna(const QString &name, PanelClient::Done done);

signals:
    void changed();

private:
    void take();

    PanelClient m_panel;
    WebProtocol::Panel m_state;
};
