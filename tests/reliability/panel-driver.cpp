// SPDX-License-Identifier: GPL-3.0-or-later
// The relay panel in a process of its own, as Tarn_Relays builds it (the window bound to Rigbus,
// SIGTERM and SIGINT closing it), driven line by line on stdin so that a test can work its buttons
// and kill it in the middle of whatever it does. Message boxes are printed instead of shown.
//
//   click relay K | click band B     a click on a relay or band button
//   saves N                          N relay clicks in a row, as fast as they go
//   state                            prints the state
//   restart                          hides and shows the window: start-up runs again
//   close                            closes the window, as its close box does
//
// It prints "started STATE" after each start-up run, "box TEXT" for each message box, "saved I STATE"
// after each click of "saves" whose save went through, "state STATE", and "ended" once the window
// has shut down. STATE is the twelve relay lamps (1 = on), the lit band indicator, whether the port
// is open, and the status line: "010000000000 band=4 port=open status=".
#include "MessageBox.h"
#include "RigbusBandSource.h"
#include "SignalWatcher.h"
#include "frmMonitor.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>

namespace {

QTextStream out(stdout);

QString state(frmMonitor &monitor)
{
    QString lamps;
    for (int k = 1; k <= 12; ++k)
        lamps += monitor.onLamp(k)->isHidden() ? QLatin1Char('0') : QLatin1Char('1');
    QString band = QStringLiteral("-");
    for (int i = 0; i < 9; ++i) {
        if (!monitor.bandIndicator(i)->isHidden())
            band = QString::number(i + 1);
    }
    return QStringLiteral("%1 band=%2 port=%3 status=%4")
        .arg(lamps, band, monitor.port().isOpen() ? QStringLiteral("open") : QStringLiteral("closed"),
             monitor.statusText().simplified());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarn-Relays"));
    MessageBox::setHandler([](QWidget *, const QString &text) {
        out << "box " << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
    });

    frmMonitor monitor;
    monitor.setBandSource(std::make_unique<RigbusBandSource>());
    QObject::connect(&monitor, &frmMonitor::startupFinished,
                     [&] { out << "started " << state(monitor) << Qt::endl; });
    QObject::connect(&monitor, &frmMonitor::ended, &app, [&] {
        out << "ended" << Qt::endl;
        QCoreApplication::quit();
    });
    SignalWatcher signals_;
    QObject::connect(&signals_, &SignalWatcher::terminationRequested, &monitor, &frmMonitor::closeOnRequest);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            return; // the test went away; SIGTERM or the close box still ends the panel
        }
        pending.append(chunk, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QStringList words =
                QString::fromUtf8(pending.left(end)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            pending.remove(0, end + 1);
            const QString verb = words.value(0);
            const int number = words.value(words.size() - 1).toInt();
            if (verb == QLatin1String("click") && words.value(1) == QLatin1String("relay")) {
                monitor.relayButton(number)->click();
            } else if (verb == QLatin1String("click") && words.value(1) == QLatin1String("band")) {
                monitor.bandButton(number)->click();
            } else if (verb == QLatin1String("saves")) {
                for (int i = 0; i < number; ++i) {
                    const int relay = i % 12 + 1;
                    const bool wasOn = !monitor.onLamp(relay)->isHidden();
                    monitor.relayButton(relay)->click();
                    const bool switched = wasOn == monitor.onLamp(relay)->isHidden();
                    if (switched && !monitor.statusText().startsWith(QLatin1String("Settings not saved")))
                        out << "saved " << i << " " << state(monitor) << Qt::endl;
                }
            } else if (verb == QLatin1String("restart")) {
                monitor.hide();
                monitor.show();
            } else if (verb == QLatin1String("close")) {
                monitor.close();
            }
            out << "state " << state(monitor) << Qt::endl;
        }
    });

    monitor.show();
    return app.exec();
}
