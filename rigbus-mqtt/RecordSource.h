// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QDBusPendingCallWatcher;
class RbMan;

// Tells the station what the record holds whenever it may have changed. The station compares with
// what it published, so a source may report unchanged values too.
class RecordSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(RbMan *man) = 0;
    virtual void stop() = 0;

signals:
    void values(const QVariantMap &values);
    void failed(const QString &why);
};

// Asks Rigbus for the whole record on a timer, one question at a time.
class PollingRecordSource : public RecordSource
{
    Q_OBJECT
public:
    explicit PollingRecordSource(int intervalMs, QObject *parent = nullptr);
    ~PollingRecordSource() override;
    void start(RbMan *man) override;
    void stop() override;

protected:
    void poll();
    QVariantMap m_values; // the record as last known

private:
    void answered(QDBusPendingCallWatcher *watcher);

    QTimer m_timer;
    RbMan *m_man = nullptr;
    QDBusPendingCallWatcher *m_pending = nullptr;
};

// Follows Rigbus's PropertiesChanged, so a change is told as soon as it is made, and still reads
// the whole record now and then: a Rigbus that does not announce its changes is followed all the
// same, only more slowly.
class ChangeSignalRecordSource : public PollingRecordSource
{
    Q_OBJECT
public:
    explicit ChangeSignalRecordSource(int backstopMs, QObject *parent = nullptr);
    void start(RbMan *man) override;
    void stop() override;

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    RbMan *m_subscribed = nullptr;
};
