// SPDX-License-Identifier: GPL-3.0-or-later
#include "Log.h"
#include "UdpBridge.h"

#include <IpEndpoint.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>
#include <Rigbus.h>
#include <SignalWatcher.h>

#include <cstdio>

namespace {

// Gives the checks in main a one-statement way out: it prints the reason and hands back the exit
// status to return. It writes to stderr directly and not through Qt's logging, so the prefix is
// spelled out here.
int fail(const QString &text)
{
    fprintf(stderr, "rigbus-udp: %s\n", qPrintable(text));
    return 2;
}

} // namespace

// Fills a UdpBridge::Options from the command line, then starts the bridge and leaves the rest to
// the event loop. Each option is checked before Rigbus::bus() is asked for, so a bad command line
// ends with status 2 before the bridge exists.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rigbus-udp"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    qSetMessagePattern(QStringLiteral("rigbus-udp: %{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Carries the rig's state between Rigbus and contest loggers, as the <RadioInfo> datagrams\n"
        "loggers broadcast on UDP (frequencies in tens of Hz).\n"
        "out: sends RadioInfo for Rigbus's record at every change of frequency, mode, PTT, split or\n"
        "     CAT, and every 10 s besides.\n"
        "in:  with --listen, writes a logger's RadioInfo into Rigbus. It never takes back the\n"
        "     datagrams it sent itself: each carries its InstanceId."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption sendOption(
        QStringLiteral("send"),
        QStringLiteral("Send RadioInfo to this address and port; repeat for more (default 127.0.0.1:12060). "
                       "Only an address named here is broadcast to, e.g. 192.168.1.255:12060."),
        QStringLiteral("addr:port"));
    const QCommandLineOption noSendOption(QStringLiteral("no-send"),
                                          QStringLiteral("Send nothing; only listen."));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Take RadioInfo from loggers on this address and port, shared with other listeners "
                       "(off by default), e.g. 0.0.0.0:12060. Port 0 takes a free one."),
        QStringLiteral("addr:port"));
    const QCommandLineOption radioOption(
        QStringLiteral("radio"),
        QStringLiteral(
            "The logger's radio number: RadioNr of what is sent, and the radio taken (default 1)."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption followActiveOption(
        QStringLiteral("follow-active"),
        QStringLiteral("Take whichever radio the logger's ActiveRadioNr names, not only --radio."));
    const QCommandLineOption stationOption(
        QStringLiteral("station"), QStringLiteral("StationName of what is sent (default: this host's name)."),
        QStringLiteral("name"), QSysInfo::machineHostName());
    const QCommandLineOption repeatOption(
        QStringLiteral("repeat-ms"),
        QStringLiteral("Send the reading again after this many ms without a change (default 10000)."),
        QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every datagram taken."));
    parser.addOptions({sendOption, noSendOption, listenOption, radioOption, followActiveOption, stationOption,
                       repeatOption, verboseOption});
    // process() deals with --help, --version and unknown options itself and ends the program
    // there, so the code below sees only options that were declared above.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    UdpBridge::Options options;
    QString why;
    if (parser.isSet(noSendOption) && parser.isSet(sendOption))
        return fail(QStringLiteral("--send and --no-send contradict each other"));
    // With --no-send the list stays empty, which later means "not sending". Any --send replaces
    // the loopback default and does not add to it: one --send gives one target, not two.
    if (!parser.isSet(noSendOption)) {
        const QStringList sends = parser.isSet(sendOption) ? parser.values(sendOption)
                                                           : QStringList{QStringLiteral("127.0.0.1:12060")};
        for (const QString &text : sends) {
            const auto endpoint = parseIpEndpoint(text, &why);
            if (!endpoint)
                return fail(QStringLiteral("--send: %1").arg(why));
            // Port 0 parses, since --listen uses it to ask for a free port, but a datagram cannot
            // be sent to it, so it is refused here.
            if (endpoint->port == 0)
                return fail(QStringLiteral("--send: %1 names no port").arg(text));
            options.send << *endpoint;
        }
    }
    // options.listen stays unset without the option, and the checks below read that as "not
    // listening". If --listen is repeated, the parser returns the last value.
    if (parser.isSet(listenOption)) {
        options.listen = parseIpEndpoint(parser.value(listenOption), &why);
        if (!options.listen)
            return fail(QStringLiteral("--listen: %1").arg(why));
    }
    if (options.send.isEmpty() && !options.listen)
        return fail(QStringLiteral("--no-send without --listen has nothing to do"));
    bool ok = false;
    options.radioNr = parser.value(radioOption).toInt(&ok);
    // ok catches text that is no number, for which toInt gives 0. The range then lets 1 and 99
    // through and refuses 0 and 100.
    if (!ok || options.radioNr < 1 || options.radioNr > 99)
        return fail(QStringLiteral("--radio must be a number from 1 to 99"));
    options.followActive = parser.isSet(followActiveOption);
    if (options.followActive && !options.listen)
        return fail(QStringLiteral("--follow-active needs --listen"));
    options.station = parser.value(stationOption);
    options.repeatMs = parser.value(repeatOption).toInt(&ok);
    // The upper limit equals the default, so the option can only shorten the interval: 10000
    // passes, 10001 does not.
    if (!ok || options.repeatMs < 10 || options.repeatMs > 10000)
        return fail(QStringLiteral("--repeat-ms must be a number of ms from 10 to 10000"));
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("rigbus.udp.debug=true"));

    UdpBridge bridge(Rigbus::bus(), options);
    // A failed start also ends with status 2. The event loop has not run by then, so the shutdown
    // steps connected below do not take place.
    if (!bridge.start(&why))
        return fail(why);

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);
    // Runs while main is still inside exec(), so the captured references are valid. The order
    // matters: the summary is taken after shutdown() has finished, and the flush comes last to
    // cover anything shutdown() put on the bus. The bridge as context object drops the connection
    // when it is destroyed.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bridge, [&] {
        bridge.shutdown();
        qCInfo(lcUdp).noquote() << bridge.summary();
        Rigbus::flush();
    });

    // The list is empty under --no-send, and then no sending line is logged.
    const QStringList targets = bridge.targets();
    if (!targets.isEmpty())
        qCInfo(lcUdp).noquote() << QStringLiteral("radio %1 sending to %2 as %3")
                                       .arg(options.radioNr)
                                       .arg(targets.join(QStringLiteral(", ")), bridge.instance());
    // The address is asked of the bridge, not taken from options.listen, because an option with
    // port 0 does not tell which port is in use.
    if (const auto listening = bridge.listening())
        qCInfo(lcUdp).noquote() << QStringLiteral("listening on %1 for %2")
                                       .arg(listening->text(),
                                            options.followActive
                                                ? QStringLiteral("the active radio")
                                                : QStringLiteral("radio %1").arg(options.radioNr));
    return app.exec();
}
