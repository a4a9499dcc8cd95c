// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RbResult.h"
#include "RigbusEnums.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

class RbManListener;
class RbManSink;

// Proxy for the shared rig-state object. It owns one server-side reference, released when the
// proxy is destroyed (or by Release()). Every member reports failure through its RbResult; nothing
// throws or prints.
//
// Properties are read with the property's own name (Band()) and written with put (putBand()).
// A write stores the value and raises nothing; a command (SetBand()) stores into the requested
// value and raises its event to every listener. Members stand in the interface's operation order.
//
// Reads and writes block the calling thread for at most timeout(). Commands wait in a local event
// loop instead, so that listeners of this process (the caller's own included) can be told while
// the command is under way.
class RbMan
{
public:
    // Adopts one reference that the server `service` (a unique bus name) already counted for this
    // connection on `path`. RbConnector::rbMan() is the usual way to get one.
    RbMan(const QDBusConnection &bus, const QString &service, const QString &path, int timeoutMs = -1);
    ~RbMan();

    RbMan(const RbMan &) = delete;
    RbMan &operator=(const RbMan &) = delete;

    QString path() const { return m_path; }
    QString service() const { return m_service; }
    QDBusConnection connection() const { return m_bus; }
    // Call timeout in milliseconds; -1 is the bus default (25 s).
    void setTimeout(int ms) { m_timeout = ms; }
    int timeout() const { return m_timeout; }

    RbResult<void> SetData(qint32 l1, qint32 l2, double d, const QString &s);
    RbResult<void> putNewsData(const QString &value);
    RbResult<QString> NewsData() const;
    RbResult<void> putsData(const QString &value);
    RbResult<QString> sData() const;
    RbResult<void> putNewdData(double value);
    RbResult<double> NewdData() const;
    RbResult<void> putdData(double value);
    RbResult<double> dData() const;
    RbResult<void> putNewlData2(qint32 value);
    RbResult<qint32> NewlData2() const;
    RbResult<void> putNewlData1(qint32 value);
    RbResult<qint32> NewlData1() const;
    RbResult<void> putlData2(qint32 value);
    RbResult<qint32> lData2() const;
    RbResult<void> putlData1(qint32 value);
    RbResult<qint32> lData1() const;
    RbResult<void> SetQuilloWindow(Rigbus::rblWindowState State);
    RbResult<void> putNewQuilloWindow(qint32 value);
    RbResult<qint32> NewQuilloWindow() const;
    RbResult<void> putQuilloWindow(qint32 value);
    RbResult<qint32> QuilloWindow() const;
    RbResult<void> SetUpdated();
    RbResult<void> SetBand(qint32 Band);
    RbResult<void> putNewBand(qint32 value);
    RbResult<qint32> NewBand() const;
    RbResult<void> putBand(qint32 value);
    RbResult<qint32> Band() const;
    RbResult<void> ResetSMeter();
    RbResult<void> SetStepOpFreq(Rigbus::rblStepOpFreq Direction);
    RbResult<void> putNewStepOpFreq(qint32 value);
    RbResult<qint32> NewStepOpFreq() const;
    RbResult<void> putStepOpFreq(qint32 value);
    RbResult<qint32> StepOpFreq() const;
    RbResult<void> SetTXFreq(double MhzFreq);
    RbResult<void> putNewTXFreq(double value);
    RbResult<double> NewTXFreq() const;
    RbResult<void> SetRPT(qint32 KhzShift, Rigbus::rblRPT Direction);
    RbResult<void> putNewRPTOffset(qint32 value);
    RbResult<qint32> NewRPTOffset() const;
    RbResult<void> putRPTOffset(qint32 value);
    RbResult<qint32> RPTOffset() const;
    RbResult<void> putNewRPT(qint32 value);
    RbResult<qint32> NewRPT() const;
    RbResult<void> putRPT(qint32 value);
    RbResult<qint32> RPT() const;
    RbResult<void> SetTuner(Rigbus::rblTuner State);
    RbResult<void> putNewTuner(qint32 value);
    RbResult<qint32> NewTuner() const;
    RbResult<void> putTuner(qint32 value);
    RbResult<qint32> Tuner() const;
    RbResult<void> SetPTT(Rigbus::rblPTT PTT);
    RbResult<void> putNewPTT(qint32 value);
    RbResult<qint32> NewPTT() const;
    RbResult<void> putPTT(qint32 value);
    RbResult<qint32> PTT() const;
    RbResult<void> SetClarifier(double KhzOffset, Rigbus::rblRXClar RX, Rigbus::rblTXClar TX);
    RbResult<void> putNewTXClar(qint32 value);
    RbResult<qint32> NewTXClar() const;
    RbResult<void> putNewRXClar(qint32 value);
    RbResult<qint32> NewRXClar() const;
    RbResult<void> putTXClar(qint32 value);
    RbResult<qint32> TXClar() const;
    RbResult<void> putRXClar(qint32 value);
    RbResult<qint32> RXClar() const;
    RbResult<void> putNewClarOffset(double value);
    RbResult<double> NewClarOffset() const;
    RbResult<void> putClarOffset(double value);
    RbResult<double> ClarOffset() const;
    RbResult<void> putNewStep(qint32 value);
    RbResult<qint32> NewStep() const;
    RbResult<void> UpDown(qint32 KhzStep);
    RbResult<void> SetDial(Rigbus::rblDial Locked);
    RbResult<void> putNewLockedDial(qint32 value);
    RbResult<qint32> NewLockedDial() const;
    RbResult<void> putLockedDial(qint32 value);
    RbResult<qint32> LockedDial() const;
    RbResult<void> SetMemory(qint32 Channel);
    RbResult<void> putNewMemory(qint32 value);
    RbResult<qint32> NewMemory() const;
    RbResult<void> putMemory(qint32 value);
    RbResult<qint32> Memory() const;
    RbResult<void> SetOK();
    RbResult<void> putNewWindowState(qint32 value);
    RbResult<qint32> NewWindowState() const;
    RbResult<void> putNewAutoMode(qint32 value);
    RbResult<qint32> NewAutoMode() const;
    RbResult<void> putAutoMode(qint32 value);
    RbResult<qint32> AutoMode() const;
    RbResult<void> SetWindowState(Rigbus::rblWindowState State);
    RbResult<void> Refresh();
    RbResult<void> SetAutoMode(Rigbus::rblMode State);
    RbResult<void> SetQuillo(Rigbus::rblQuillo State);
    RbResult<void> putQuillo(qint32 value);
    RbResult<qint32> Quillo() const;
    RbResult<void> putCAT(qint32 value);
    RbResult<qint32> CAT() const;
    RbResult<void> putTXFreq(double value);
    RbResult<double> TXFreq() const;
    RbResult<void> SetVFOM();
    RbResult<void> putSMeter(qint32 value);
    RbResult<qint32> SMeter() const;
    RbResult<void> SetAeqB();
    RbResult<void> SetSpot(double MhzFreq, const QString &CallSign, const QString &Comment);
    RbResult<void> SetSplit(Rigbus::rblSplit Split);
    RbResult<void> SetVFO(Rigbus::rblVFO VFO);
    RbResult<void> SetComment(const QString &Comment);
    RbResult<void> SetCallSign(const QString &CallSign);
    RbResult<void> SetFilter(Rigbus::rblFilter Filter);
    RbResult<void> SetMode(Rigbus::rblMode Mode);
    RbResult<void> SetFreq(double MhzFreq);
    RbResult<void> putNewSplit(qint32 value);
    RbResult<qint32> NewSplit() const;
    RbResult<void> putNewVFO(qint32 value);
    RbResult<qint32> NewVFO() const;
    RbResult<void> putNewComment(const QString &value);
    RbResult<QString> NewComment() const;
    RbResult<void> putNewCallSign(const QString &value);
    RbResult<QString> NewCallSign() const;
    RbResult<void> putNewFilter(qint32 value);
    RbResult<qint32> NewFilter() const;
    RbResult<void> putNewMode(qint32 value);
    RbResult<qint32> NewMode() const;
    RbResult<void> putNewFreq(double value);
    RbResult<double> NewFreq() const;
    RbResult<void> putSplit(qint32 value);
    RbResult<qint32> Split() const;
    RbResult<void> putVFO(qint32 value);
    RbResult<qint32> VFO() const;
    RbResult<void> putComment(const QString &value);
    RbResult<QString> Comment() const;
    RbResult<void> putCallSign(const QString &value);
    RbResult<QString> CallSign() const;
    RbResult<void> putFilter(qint32 value);
    RbResult<qint32> Filter() const;
    RbResult<void> putMode(qint32 value);
    RbResult<qint32> Mode() const;
    RbResult<void> putFreq(double value);
    RbResult<double> Freq() const;
    RbResult<void> SetMonitoring(Rigbus::rblMonitoring Activity);
    RbResult<void> putNewMonitoring(qint32 value);
    RbResult<qint32> NewMonitoring() const;
    RbResult<void> putTransceiver(const QString &value);
    RbResult<QString> Transceiver() const;
    RbResult<void> SetDual(qint32 Dual);
    RbResult<void> putDual(qint32 value);
    RbResult<void> putNewDual(qint32 value);
    RbResult<qint32> Dual() const;
    RbResult<qint32> NewDual() const;

    // Events. The listener must outlive its advice; Unadvise() or destroying this proxy ends it.
    RbResult<quint32> Advise(RbManListener *listener);
    RbResult<void> Unadvise(quint32 cookie);

    // Whether the object answers an interface identifier, such as "{9FC1B9EC-0558-11D2-9FFC-98D048BDA37B}".
    RbResult<bool> QueryInterface(const QString &interfaceId) const;

    // Releases the reference now and reports how that went; later calls fail.
    RbResult<void> Release();

    // The same operations by name, for scripts and tools. Values are qint32, double or QString.
    RbResult<QVariant> property(const QString &name) const;
    RbResult<void> setProperty(const QString &name, const QVariant &value);
    RbResult<QVariantMap> properties() const;
    RbResult<void> call(const QString &command, const QVariantList &args);

private:
    RbResult<QVariant> get(const QString &name) const;
    RbResult<void> put(const QString &name, const QVariant &value);
    RbResult<void> command(const QString &name, const QVariantList &args);
    template <typename T> RbResult<T> getAs(const QString &name) const;

    QDBusMessage message(const QString &interface, const QString &member, const QVariantList &args) const;

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    int m_timeout;
    bool m_released = false;
    QHash<quint32, RbManSink *> m_sinks;
};
