// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "PanelApplication.h"
#include "PanelService.h"
#include "RigbusBandSource.h"
#include "SignalWatcher.h"
#include "frmMonitor.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char *argv[])
{
    PanelCommandLine::answerInformationOptions(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarn-Relays"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarn-Relays"));
    QApplication::setDesktopFileName(QStringLiteral("tarn-relays"));

    // The panel itself, then its two views: the window and the object on the session bus.
    PanelApplication panel;
    // The band follower reads the rig's band from Rigbus on the session bus.
    panel.controller().setBandSource(std::make_unique<RigbusBandSource>());
    QObject::connect(
        &panel, &PanelApplication::ended, &app, [&panel] { QCoreApplication::exit(panel.exitCode()); },
        Qt::QueuedConnection);
    frmMonitor monitor(panel);
    // Other programs read and switch the relays through the session bus.
    PanelService service(panel, QDBusConnection::sessionBus());
    service.start();
    SignalWatcher signals_;
    QObject::connect(&signals_, &SignalWatcher::terminationRequested, &monitor, &frmMonitor::closeOnRequest);

    // Where a first start puts the window; later starts move it to where it
    // was left.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        monitor.adjustSize();
        monitor.move(screen->availableGeometry().center() - monitor.rect().center());
    }
    monitor.show();
    return app.exec();
}
