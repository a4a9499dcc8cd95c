// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal, so that a desktop log-out, a systemd stop or a Ctrl+C
// in the terminal ends a program the way its own controls would: settings saved, references given
// back. The handler only writes a byte to a pipe; everything else happens on the event loop.
// One watcher at a time per process; while it lives it owns both signals, and its destructor gives
// them back to their default action.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // False when the pipe could not be made; the signals then keep their default action.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void terminationRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
