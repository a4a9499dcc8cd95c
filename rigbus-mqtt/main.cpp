// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge.h"
#include "Log.h"
#include "MqttLink.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <Rigbus.h>
#include <SignalWatcher.h>

#include <cstdio>

namespace {

// Prints one line and hands back exit code 2, so that main can end with "return fail(...)" both
// for a bad option and for a link that cannot be set up.
int fail(const QString &text)
{
    // The text goes in as an argument, not as the format, so a percent sign typed by the user
    // prints as it is.
    fprintf(stderr, "rigbus-mqtt: %s\n", qPrintable(text));
    return 2;
}

// A topic level of our own: MQTT's wildcards and separators would change what it means.
bool isTopicLevel(const QString &text, bool slashAllowed)
{
    // A slash at either end would make an empty level, so it is refused even where slashes are
    // allowed: with slashAllowed, "home/radio" passes while "/home" and "home/" do not.
    return !text.isEmpty() && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#')) &&
           (slashAllowed || !text.contains(QLatin1Char('/'))) && !text.startsWith(QLatin1Char('/')) &&
           !text.endsWith(QLatin1Char('/'));
}

// Compared with whole arguments below, so a ready-made --ha-discovery=PREFIX doesn't match and
// passes through untouched.
const QString kHaDiscovery = QStringLiteral("--ha-discovery");

// --ha-discovery takes its prefix optionally, which QCommandLineParser cannot say: the word after
// it is its prefix unless it is an option (the program takes no other arguments), and without one
// it is Home Assistant's default. The parser sees --ha-discovery=PREFIX either way.
QStringList withHaPrefix(const QStringList &arguments)
{
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Argument 0 is the program's own name and is copied whatever it says.
        if (i == 0 || arguments.at(i) != kHaDiscovery) {
            out << arguments.at(i);
            continue;
        }
        // "--ha-discovery ham --verbose" becomes "--ha-discovery=ham --verbose"; "--ha-discovery
        // --verbose", or the option as the last word, gets the default prefix.
        const bool given = i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-'));
        // The ++i uses up the prefix word. Copied again by the next turn, it would reach the
        // parser as a positional argument, which main refuses.
        out << kHaDiscovery + QLatin1Char('=') +
                   (given ? arguments.at(++i) : QStringLiteral("homeassistant"));
    }
    return out;
}

} // namespace

// Everything typed by the user is checked before the link and the bridge are built, so a bad
// option ends the program with nothing published.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rigbus-mqtt"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    qSetMessagePattern(QStringLiteral("rigbus-mqtt: %{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Connects the local Rigbus to an MQTT broker.\n"
        "station: publishes the rig's values and events under <prefix>/<station>/ and carries out\n"
        "         what arrives on rig/<Property>/set and rig/<Command>/call.\n"
        "remote:  mirrors a station's values into the local Rigbus and sends the commands local\n"
        "         programs call to the station."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption brokerOption(QStringLiteral("broker"),
                                          QStringLiteral("The broker (default localhost:1883)."),
                                          QStringLiteral("host:port"), QStringLiteral("localhost:1883"));
    // The host's name is only a default: it goes through the same topic level check below as a
    // typed name.
    const QCommandLineOption stationOption(
        QStringLiteral("station"),
        QStringLiteral("The station's name in the topics (default: this host's name)."),
        QStringLiteral("name"), QSysInfo::machineHostName());
    const QCommandLineOption roleOption(
        QStringLiteral("role"), QStringLiteral("station (beside the rig) or remote (default station)."),
        QStringLiteral("role"), QStringLiteral("station"));
    const QCommandLineOption userOption(
        QStringLiteral("username"), QStringLiteral("The broker login's user name."), QStringLiteral("name"));
    const QCommandLineOption passwordOption(QStringLiteral("password-file"),
                                            QStringLiteral("A file whose first line is the password."),
                                            QStringLiteral("file"));
    const QCommandLineOption cafileOption(
        QStringLiteral("cafile"), QStringLiteral("Use TLS, trusting the CA certificates in this file."),
        QStringLiteral("file"));
    const QCommandLineOption readOnlyOption(QStringLiteral("read-only"),
                                            QStringLiteral("Publish only; carry out no set or call."));
    const QCommandLineOption prefixOption(QStringLiteral("prefix"),
                                          QStringLiteral("The first topic level(s) (default rigbus)."),
                                          QStringLiteral("prefix"), QStringLiteral("rigbus"));
    const QCommandLineOption pollOption(
        QStringLiteral("poll-interval"),
        QStringLiteral("Station: how often the whole record is read beside Rigbus's change signals, in ms "
                       "(default 1000)."),
        QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every set and call carried out."));
    // QCommandLineOption takes names without their dashes, so the first two characters are cut
    // off.
    const QCommandLineOption haOption(
        kHaDiscovery.mid(2),
        QStringLiteral("Station: publish Home Assistant discovery configs under this prefix, which may be "
                       "left out (default homeassistant): the rig and the relay panel show up there as one "
                       "device. Off unless given."),
        QStringLiteral("prefix"));
    parser.addOptions({brokerOption, stationOption, roleOption, userOption, passwordOption, cafileOption,
                       readOnlyOption, prefixOption, pollOption, haOption, verboseOption});
    // Handles --help, --version and unknown options by ending the process itself, so all options
    // must have been added by now.
    parser.process(withHaPrefix(app.arguments()));
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    MqttLink::Options link;
    const QString broker = parser.value(brokerOption);
    // The last colon splits host from port, so an IPv6 address in brackets keeps its own colons:
    // "[::1]:1883" gives "[::1]" and 1883, and the brackets are then taken off.
    const qsizetype colon = broker.lastIndexOf(QLatin1Char(':'));
    link.host = colon < 0 ? broker : broker.left(colon);
    if (link.host.startsWith(QLatin1Char('[')) && link.host.endsWith(QLatin1Char(']')))
        link.host = link.host.mid(1, link.host.size() - 2);
    // Without a colon there is no port to read, and the one already in the link's options stands;
    // it still has to pass the range check.
    bool portOk = colon < 0;
    if (colon >= 0)
        link.port = broker.mid(colon + 1).toInt(&portOk);
    // toInt also takes negative and oversized numbers, hence the range; "host:" fails because an
    // empty text is no number.
    if (link.host.isEmpty() || !portOk || link.port < 1 || link.port > 65535)
        return fail(QStringLiteral("--broker must be HOST:PORT, e.g. localhost:1883"));

    Bridge::Options options;
    const QString role = parser.value(roleOption);
    if (role == QLatin1String("station"))
        options.role = Bridge::Role::Station;
    else if (role == QLatin1String("remote"))
        options.role = Bridge::Role::Remote;
    else
        return fail(QStringLiteral("--role must be station or remote"));
    options.station = parser.value(stationOption);
    options.prefix = parser.value(prefixOption);
    options.readOnly = parser.isSet(readOnlyOption);
    bool pollOk = false;
    options.pollMs = parser.value(pollOption).toInt(&pollOk);
    if (!pollOk || options.pollMs < 5 || options.pollMs > 60000)
        return fail(QStringLiteral("--poll-interval must be a number of ms from 5 to 60000"));
    if (!isTopicLevel(options.station, false))
        return fail(QStringLiteral("--station must be a name without '/', '+' or '#'"));
    if (!isTopicLevel(options.prefix, true))
        return fail(QStringLiteral("--prefix must be topic levels without '+' or '#'"));
    // The prefix is filled in only when the option was given. An empty one, as in
    // "--ha-discovery=", is refused by the topic level check.
    if (parser.isSet(haOption)) {
        const QString haPrefix = parser.value(haOption);
        if (options.role != Bridge::Role::Station)
            return fail(QStringLiteral("--ha-discovery is for the station role"));
        if (!isTopicLevel(haPrefix, true))
            return fail(QStringLiteral("--ha-discovery's prefix must be topic levels without '+' or '#'"));
        options.haDiscoveryPrefix = haPrefix;
    }

    link.username = parser.value(userOption);
    if (parser.isSet(passwordOption)) {
        if (link.username.isEmpty())
            return fail(QStringLiteral("--password-file needs --username"));
        QFile file(parser.value(passwordOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read --password-file %1: %2")
                            .arg(file.fileName(), file.errorString()));
        // Reads at most 4096 bytes of the first line; an empty file gives an empty password.
        QByteArray line = file.readLine(4096);
        // Takes off "\n" as well as "\r\n", but leaves spaces, which may belong to the password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        link.password = QString::fromUtf8(line);
    }
    link.cafile = parser.value(cafileOption);
    // A broker drops the older connection when a client id turns up twice; the process id keeps
    // two bridges on one host apart.
    link.clientId = QStringLiteral("rigbus-mqtt-%1-%2").arg(role).arg(QCoreApplication::applicationPid());
    // The will is handed to the broker on connecting and published by it if the station vanishes
    // without a goodbye, so it must be in the options before the link is built. A remote has none.
    if (options.role == Bridge::Role::Station) {
        link.willTopic = Bridge::statusTopic(options.prefix, options.station);
        link.willPayload = "offline";
    }
    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("rigbus.mqtt.debug=true"));

    // Declared before the bridge, which holds a pointer to it: locals go in reverse order, so the
    // link outlives the bridge.
    MqttLink mqtt(link);
    QString error;
    if (!mqtt.init(&error))
        return fail(error);
    Bridge bridge(&mqtt, Rigbus::bus(), options);

    // SIGTERM and SIGINT end the event loop normally, so that the station can say offline itself.
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);
    // The order matters: the bridge's last messages need a link that is still running, so the link
    // stops only afterwards. The references stay valid because exec() returns before main's locals
    // are destroyed.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &bridge, [&] {
        bridge.shutdown();
        mqtt.stop();
        Rigbus::flush();
    });

    // All four texts go into one arg() call, so a "%1" inside a station name is not filled in by a
    // later one.
    qCInfo(lcMqtt).noquote() << QStringLiteral("%1 %2 on broker %3, topics under %4")
                                    .arg(role, options.station, mqtt.brokerName(), bridge.root());
    // The bridge starts before the link, so it is already set up when the broker's first news
    // comes in.
    bridge.start();
    mqtt.start();
    return app.exec();
}
