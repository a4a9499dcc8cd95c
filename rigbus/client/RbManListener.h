// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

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

// A listener that hands every event to one handler, by the event's name ("RaiseFreq", "OK"):
// handy for tools and scripts that treat events alike.
class RbManNamedListener : public RbManListener
{
public:
    virtual void event(const QString &name) = 0;

    void RaiseData() override { event(QStringLiteral("RaiseData")); }
    void RaiseCallSign() override { event(QStringLiteral("RaiseCallSign")); }
    void RaiseComment() override { event(QStringLiteral("RaiseComment")); }
    void RaiseVFO() override { event(QStringLiteral("RaiseVFO")); }
    void RaiseSplit() override { event(QStringLiteral("RaiseSplit")); }
    void RaiseSpot() override { event(QStringLiteral("RaiseSpot")); }
    void RaiseAeqB() override { event(QStringLiteral("RaiseAeqB")); }
    void RaiseTXFreq() override { event(QStringLiteral("RaiseTXFreq")); }
    void RaiseStepOpFreq() override { event(QStringLiteral("RaiseStepOpFreq")); }
    void RaiseResetSMeter() override { event(QStringLiteral("RaiseResetSMeter")); }
    void RaiseBand() override { event(QStringLiteral("RaiseBand")); }
    void RaiseUpdated() override { event(QStringLiteral("RaiseUpdated")); }
    void RaiseQuilloWindow() override { event(QStringLiteral("RaiseQuilloWindow")); }
    void RaiseRPT() override { event(QStringLiteral("RaiseRPT")); }
    void RaiseTuner() override { event(QStringLiteral("RaiseTuner")); }
    void RaisePTT() override { event(QStringLiteral("RaisePTT")); }
    void RaiseClarifier() override { event(QStringLiteral("RaiseClarifier")); }
    void RaiseDial() override { event(QStringLiteral("RaiseDial")); }
    void RaiseUpDown() override { event(QStringLiteral("RaiseUpDown")); }
    void RaiseMemory() override { event(QStringLiteral("RaiseMemory")); }
    void RaiseAutoMode() override { event(QStringLiteral("RaiseAutoMode")); }
    void RaiseQuillo() override { event(QStringLiteral("RaiseQuillo")); }
    void RaiseRefresh() override { event(QStringLiteral("RaiseRefresh")); }
    void RaiseWindowState() override { event(QStringLiteral("RaiseWindowState")); }
    void OK() override { event(QStringLiteral("OK")); }
    void RaiseVFOM() override { event(QStringLiteral("RaiseVFOM")); }
    void RaiseFreq() override { event(QStringLiteral("RaiseFreq")); }
    void RaiseMode() override { event(QStringLiteral("RaiseMode")); }
    void RaiseFilter() override { event(QStringLiteral("RaiseFilter")); }
    void RaiseMonitoring() override { event(QStringLiteral("RaiseMonitoring")); }
    void RaiseDual() override { event(QStringLiteral("RaiseDual")); }
};
