// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"
#include "RigSync.h"
#include "RigbusBridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <Rigbus.h>
#include <SignalWatcher.h>

// Checks the command line, then runs a RigSync and a RigbusBridge on one event loop until a
// termination signal ends it. The bridge holds on to the sync it is given, so both live on this
// stack for the whole run. A bad port or interval returns 2 before either is built.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rigbus-hamlib"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Keeps Rigbus in step with a transceiver through hamlib's rigctld: writes the rig's frequency,\n"
        "mode, band and more into Rigbus and carries out the requests Rigbus clients send.\n"
        "Start rigctld first, e.g.: rigctld -m <model> -r /dev/ttyUSB1 &"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("rigctld's host (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("rigctld's TCP port (default 4532)."),
                                        QStringLiteral("port"), QStringLiteral("4532"));
    const QCommandLineOption intervalOption(
        QStringLiteral("interval"), QStringLiteral("Time between polls of the rig in ms (default 100)."),
        QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Log every change and every command sent to the rig."));
    parser.addOptions({hostOption, portOption, intervalOption, verboseOption});
    // Ends the process itself for --help, --version or an unknown option, so the code below runs
    // only with options that parsed.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The range is checked before the cast to quint16 below, which would wrap: 70000 would become
    // port 4464.
    if (!portOk || port == 0 || port > 65535) {
        fprintf(stderr, "rigbus-hamlib: --port must be a number from 1 to 65535\n");
        return 2;
    }
    bool intervalOk = false;
    const int interval = parser.value(intervalOption).toInt(&intervalOk);
    // Both bounds are accepted; text such as "100ms" fails the conversion and is refused too.
    if (!intervalOk || interval < 10 || interval > 60000) {
        fprintf(stderr, "rigbus-hamlib: --interval must be a number of ms from 10 to 60000\n");
        return 2;
    }
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("rigbus.hamlib.*.debug=true"));

    RigSync::Options rigOptions;
    rigOptions.host = parser.value(hostOption);
    rigOptions.port = quint16(port);
    rigOptions.intervalMs = interval;
    RigSync sync(rigOptions);
    // Declared after sync and so destroyed before it, which keeps the pointer valid for the
    // bridge's whole life.
    RigbusBridge bridge(&sync, Rigbus::bus(), RigbusBridge::Options());

    // SIGTERM (systemd stop) and SIGINT (Ctrl+C) end the event loop normally, so that Rigbus hears
    // CAT 0 and gets its references back.
    SignalWatcher signals_;
    QObject::connect(&signals_, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);
    // aboutToQuit is emitted as exec() ends, while bridge and sync still exist, so shutdown() runs
    // before their destructors.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bridge, &RigbusBridge::shutdown);

    // The bridge starts first, so its start() has already run when the sync begins.
    bridge.start();
    sync.start();
    return app.exec();
}
