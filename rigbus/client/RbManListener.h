// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Receives the events of one RbMan (RbMan::Advise). Events carry no data: a handler reads the
// properties it needs. Handlers run on the thread that advised the listener, one at a time; a
// handler may read and write properties and call further commands, and the events those raise
// arrive (nested) before the handler's own call returns. Every handler does nothing by default.
class RbManListener
{
public:
    virtual ~RbManListener() = default;

    virtual void RaiseData() {}
    virtual void RaiseCallSign() {}
    virtual void RaiseComment() {}
    virtual void RaiseVFO() {}
    virtual void RaiseSplit() {}
    virtual void RaiseSpot() {}
    virtual void RaiseAeqB() {}
    virtual void RaiseTXFreq() {}
    virtual void RaiseStepOpFreq() {}
    virtual void RaiseResetSMeter() {}
    virtual void RaiseBand() {}
    virtual void RaiseUpdated() {}
    virtual void RaiseQuilloWindow() {}
    virtual void RaiseRPT() {}
    virtual void RaiseTuner() {}
    virtual void RaisePTT() {}
    virtual void RaiseClarifier() {}
    virtual void RaiseDial() {}
    virtual void RaiseUpDown() {}
    virtual void RaiseMemory() {}
    virtual void RaiseAutoMode() {}
    virtual void RaiseQuillo() {}
    virtual void RaiseRefresh() {}
    virtual void RaiseWindowState() {}
    virtual void OK() {}
    virtual void RaiseVFOM() {}
    virtual void RaiseFreq() {}
    virtual void RaiseMode() {}
    virtual void RaiseFilter() {}
    virtual void RaiseMonitoring() {}
    virtual void RaiseDual() {}
};
