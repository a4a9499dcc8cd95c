// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbManListener.h"

#include <QObject>

// The object a client exports for one advised listener: the server calls its org.rigbus.__RbMan
// methods (through the generated adaptor) and each call reaches the listener's handler.
class RbManSink : public QObject
{
    Q_OBJECT
public:
    // The listener is borrowed and must not be null, as the slots call it unchecked. The sink gets
    // no QObject parent: RbMan keeps it in m_sinks and deletes it.
    explicit RbManSink(RbManListener *listener) : m_listener(listener) {}

public slots:
    // Each slot calls the handler directly and returns only when the handler has. A handler that
    // calls Unadvise() therefore still has this sink on the stack, which is why RbMan defers the
    // deletion there. With a RbManNamedListener, this slot ends up as event("RaiseData").
    void RaiseData() { m_listener->RaiseData(); }
    void RaiseCallSign() { m_listener->RaiseCallSign(); }
    void RaiseComment() { m_listener->RaiseComment(); }
    void RaiseVFO() { m_listener->RaiseVFO(); }
    void RaiseSplit() { m_listener->RaiseSplit(); }
    void RaiseSpot() { m_listener->RaiseSpot(); }
    void RaiseAeqB() { m_listener->RaiseAeqB(); }
    void RaiseTXFreq() { m_listener->RaiseTXFreq(); }
    void RaiseStepOpFreq() { m_listener->RaiseStepOpFreq(); }
    void RaiseResetSMeter() { m_listener->RaiseResetSMeter(); }
    void RaiseBand() { m_listener->RaiseBand(); }
    void RaiseUpdated() { m_listener->RaiseUpdated(); }
    void RaiseQuilloWindow() { m_listener->RaiseQuilloWindow(); }
    void RaiseRPT() { m_listener->RaiseRPT(); }
    void RaiseTuner() { m_listener->RaiseTuner(); }
    void RaisePTT() { m_listener->RaisePTT(); }
    void RaiseClarifier() { m_listener->RaiseClarifier(); }
    void RaiseDial() { m_listener->RaiseDial(); }
    void RaiseUpDown() { m_listener->RaiseUpDown(); }
    void RaiseMemory() { m_listener->RaiseMemory(); }
    void RaiseAutoMode() { m_listener->RaiseAutoMode(); }
    void RaiseQuillo() { m_listener->RaiseQuillo(); }
    void RaiseRefresh() { m_listener->RaiseRefresh(); }
    void RaiseWindowState() { m_listener->RaiseWindowState(); }
    void OK() { m_listener->OK(); }
    void RaiseVFOM() { m_listener->RaiseVFOM(); }
    void RaiseFreq() { m_listener->RaiseFreq(); }
    void RaiseMode() { m_listener->RaiseMode(); }
    void RaiseFilter() { m_listener->RaiseFilter(); }
    void RaiseMonitoring() { m_listener->RaiseMonitoring(); }
    // A new event needs a slot here as well as a handler in RbManListener and an override in
    // RbManNamedListener.
    void RaiseDual() { m_listener->RaiseDual(); }

private:
    // Not owned: deleting the sink leaves the listener alone.
    RbManListener *m_listener;
};
