// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"
#include "RigbusLink.h"
#include "RigctlServer.h"

#include <IpEndpoint.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <Rigbus.h>
#include <SignalWatcher.h>

#include <csignal>
#include <cstdio>

// Runs a server that answers hamlib's network protocol out of Rigbus. The command line is settled
// first; then one RigbusLink is built on the bus and one RigctlServer on that link, and the event
// loop carries the work from there. The port is opened before the link is started, so a port that
// can't be had ends the program without the link having begun. main returns 2 for an unusable
// --listen value, 1 when listening fails, and otherwise what the event loop returns, which is 0
// after a signal has asked it to quit.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rigbus-rigctld"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    // The category is printed only when a message has one other than the default, so a plain
    // qWarning comes out without a prefix.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    // A client that vanishes mid-write must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the rig Rigbus holds to hamlib programs: speaks rigctld's network protocol, so that\n"
        "a digital-mode program or logger set to Hamlib NET rigctl reads the shared record and its\n"
        "requests reach the rig through the rig-control program (rigbus-hamlib)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"), QStringLiteral("Address and port to serve (default 127.0.0.1:4534)."),
        QStringLiteral("addr:port"), QStringLiteral("127.0.0.1:4534"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Log every client and every request sent to Rigbus."));
    const QCommandLineOption vfoOption(
        {QStringLiteral("o"), QStringLiteral("vfo")},
        QStringLiteral("VFO mode, as rigctld --vfo: \\chk_vfo answers 1, hamlib programs name the VFO of "
                       "each command, and rigctl then wants one in front of the arguments "
                       "(F currVFO 14074000). Only for a program set up for a rigctld started with "
                       "--vfo; without it commands are written as for a plain rigctld (F 14074000)."));
    parser.addOptions({listenOption, vfoOption, verboseOption});
    // For --help, --version and unknown options this prints its text and exits the process, so
    // nothing below runs then.
    parser.process(app);

    QString why;
    const auto listen = parseIpEndpoint(parser.value(listenOption), &why);
    if (!listen) {
        fprintf(stderr,
                "rigbus-rigctld: --listen takes ADDRESS:PORT, e.g. 127.0.0.1:4534 or [::1]:4534 (%s)\n",
                qPrintable(why));
        return 2;
    }
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("rigbus.rigctld.debug=true"));

    RigbusLink link(Rigbus::bus());
    RigctlOptions options;
    options.vfoMode = parser.isSet(vfoOption);
    // The server keeps a plain pointer to the link, so it is declared after it: locals are
    // destroyed in reverse order, and the server goes first.
    RigctlServer server(&link, options);
    if (!server.listen(listen->address, listen->port)) {
        fprintf(stderr, "rigbus-rigctld: cannot listen on %s: %s\n", qPrintable(parser.value(listenOption)),
                qPrintable(server.errorString()));
        return 1;
    }
    // Read back from the server and not from the option, so that port 0 would show the port the
    // system chose. An IPv6 address is bracketed to keep its colons apart from the port's: ::1 and
    // 4534 give [::1]:4534.
    const QString where = server.address().protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(server.address().toString()).arg(server.port())
                              : QStringLiteral("%1:%2").arg(server.address().toString()).arg(server.port());
    if (!server.address().isLoopback())
        qCWarning(lcRigctld).noquote()
            << QStringLiteral("listening on %1, beyond this computer: anyone who can reach that "
                              "network can tune and key the transmitter")
                   .arg(where);
    qCInfo(lcRigctld).noquote() << "listening on" << where;

    // SIGTERM (systemd stop) and SIGINT (Ctrl+C) end the event loop normally, so that Rigbus gets
    // its references back at once.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);
    link.start();
    return app.exec();
}
