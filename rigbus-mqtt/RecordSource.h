// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>
#include <QVariantMap>

class RbMan;

// Tells the station what the record holds whenever it may have changed. The station compares with
// what it published, so a source may report unchanged values too. Today Rigbus is asked for the
// whole record on a timer; a source that follows PropertiesChanged can take its place unchanged.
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

class PollingRecordSource : public RecordSource
{
    Q_OBJECT
public:
    explicit PollingRecordSource(int intervalMs, QObject *parent = nullptr);
    void start(RbMan *man) override;
    void stop() override;

private:
    void poll();

    QTimer m_timer;
    RbMan *m_man = nullptr;
};
