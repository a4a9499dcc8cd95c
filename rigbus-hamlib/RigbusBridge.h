// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RigSync.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <RbMan.h>
#include <RbManListener.h>
#include <RigbusSession.h>

// The Rigbus side of the bridge: holds a connector and the shared RbMan, copies the rig's values
// into it when they change, and turns the events a rig can act on into requests to RigSync.
// When Rigbus goes away the session lets go and retries; once back, everything is written again.
class RigbusBridge : public QObject, private RbManListener
{
    Q_OBJECT
public:
    struct Options
    {
        int callTimeoutMs = 2000;
        int firstRetryMs = 200;
        int maxRetryMs = 5000;
    };

    RigbusBridge(RigSync *sync, const QDBusConnection &bus, const Options &options,
                 QObject *parent = nullptr);
    ~RigbusBridge() override;

    void start();
    // Tells Rigbus the rig is gone (CAT 0) and lets go of it, for a clean exit.
    void shutdown();
    bool isAttached() const { return m_session.isAttached(); }

private:
    void onAttached();
    void writeChanged(const QStringList &names);
    bool writeAll();
    bool writeWhole(const QVariantMap &values);
    void answerRefresh();

    template <typename T> std::optional<T> read(const char *what, RbResult<T> result);

    void RaiseVFO() override;
    void RaiseSplit() override;
    void RaiseAeqB() override;
    void RaiseTXFreq() override;
    void RaiseStepOpFreq() override;
    void RaiseResetSMeter() override;
    void RaiseBand() override;
    void RaiseRPT() override;
    void RaiseTuner() override;
    void RaisePTT() override;
    void RaiseClarifier() override;
    void RaiseDial() override;
    void RaiseUpDown() override;
    void RaiseMemory() override;
    void RaiseRefresh() override;
    void RaiseVFOM() override;
    void RaiseFreq() override;
    void RaiseMode() override;
    void RaiseFilter() override;

    RigSync *m_sync;
    RigbusSession m_session;
    QVariantMap m_written; // what Rigbus holds, as far as this bridge wrote it
};
