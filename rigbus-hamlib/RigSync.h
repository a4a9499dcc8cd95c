// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backoff.h"
#include "RigctlClient.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <TroubleNotice.h>
#include <functional>

// Keeps a picture of the rig, by Rigbus property name, up to date by polling rigctld, and turns
// Rigbus requests into rigctld commands. It knows nothing of the bus: whoever owns it copies the
// values that changed into Rigbus and hands it the requests that arrive there.
class RigSync : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 4532;
        int intervalMs = 100;
        int requestTimeoutMs = 10000;
        int firstRetryMs = 200;
        int maxRetryMs = 5000;
    };

    explicit RigSync(const Options &options, QObject *parent = nullptr);

    void start();
    const Options &options() const { return m_options; }

    // 1 while rigctld is connected and the rig answers it, else 0: Rigbus's CAT.
    bool catOn() const;
    // Connection attempts to rigctld that failed or ended since start, for the curious and tests.
    int failedAttempts() const { return m_failedAttempts; }
    // Current values by Rigbus property name (Freq, TXFreq, Mode, Filter, VFO, Split, PTT, SMeter,
    // Transceiver, CAT, Band, Memory, ClarOffset, RXClar, TXClar, RPT, RPTOffset, Tuner,
    // LockedDial, and the detail fields RigMode and RigWidth); a value the rig has never reported
    // is absent.
    QVariantMap values() const { return m_values; }

    // Requests, one per Rigbus command a rig can carry out. Each sends at most one set of rigctld
    // commands; what the rig refuses, or what cannot be sent, is logged once and changes nothing.
    void requestFreq(double mhz);
    void requestTXFreq(double mhz);
    void requestMode(int rblMode);
    // The mode in hamlib's own words, when they agree with rblMode; otherwise as requestMode(rblMode).
    void requestMode(int rblMode, const QString &token, int passbandHz);
    void requestFilter(int rblFilter);
    void requestVfo(int rblVfo);
    void requestSplit(int rblSplit);
    void requestPtt(int rblPtt);
    void requestMemory(int channel);
    void requestRpt(int khzShift, int rblRpt);
    void requestClarifier(double khzOffset, int rx, int tx);
    void requestTuner(int rblTuner);
    void requestDial(int rblDial);
    void requestUpDown(int khzStep);
    void requestStepOpFreq(int direction);
    void requestBand(int band);
    void requestAeqB();
    void requestVfoToMemory();
    void resetSMeter();

    // Reads everything afresh (or at once when rigctld is not there), then calls done.
    void refresh(std::function<void()> done);

signals:
    // After a poll cycle, or when the link to the rig came or went: the names whose values changed.
    void valuesChanged(const QStringList &names);
    // After every completed poll cycle.
    void cycleFinished();

private:
    void connectToRig();
    void onReady();
    void onClosed(const QString &reason);
    void startCycle();
    void poll(const RigctlCommand &command, std::function<void(const RigctlClient::Reply &)> use);
    void pollVfoInfo(int rblVfo);
    void pollFreqAndMode();
    void readFreq(const QString &text);
    void readMode(const QString &token, int passband);
    void readSplit(const QString &text);
    bool readOk(const RigctlCommand &command, const RigctlClient::Reply &reply, const QString &what);
    void finishCycle();
    void commit(const QVariantMap &reading);
    void setCat(bool on, const QString &why);
    void scheduleCycle();
    void runRefreshWaiters(QList<std::function<void()>> &waiters);

    void request(const QString &what, const RigctlCommand &command, const QString &slot = QString(),
                 std::function<void(const RigctlClient::Reply &)> then = {});
    bool refuse(const QString &what, const QString &why);

    Options m_options;
    RigctlClient m_client;
    Backoff m_backoff;
    QTimer m_retryTimer;
    QTimer m_pollTimer;
    QElapsedTimer m_cycleClock;

    QVariantMap m_values;
    QVariantMap m_reading; // what the running cycle has read so far
    int m_outstanding = 0;
    bool m_cycleRunning = false;
    bool m_cycleFull = false;
    bool m_rigAnswered = false;
    bool m_wantFull = true;
    bool m_kick = false;
    int m_cyclesSinceFull = 0;
    quint64 m_requestsAtCycleStart = 0;
    int m_readingsDiscarded = 0;
    bool m_noVfoInfo = false; // rigctld refused get_vfo_info on this connection
    int m_smeterPeak = 0;
    QString m_modeToken; // last mode token the rig reported, for filter requests
    QSet<QString> m_unsupported;
    bool m_everReady = false;
    int m_failedAttempts = 0;
    TroubleNotice m_failure;
    QString m_rigFault;
    QList<std::function<void()>> m_refreshWaiting;
    QList<std::function<void()>> m_refreshInCycle;
};
