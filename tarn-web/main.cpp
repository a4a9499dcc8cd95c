// SPDX-License-Identifier: GPL-3.0-or-later
#include "Access.h"
#include "Log.h"
#include "PanelFollower.h"
#include "RigFollower.h"
#include "TokenFile.h"
#include "WebServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>
#include <Rigbus.h>
#include <SignalWatcher.h>

#include <cstdio>

namespace {

// Starts the web server from the command line and runs it until it is asked to end. The options
// are checked first, then the token is loaded and, for HTTPS, the certificate and key; only then
// are the followers and the server built. The server must get its port before the followers start,
// so a failed start never sets them going. A problem found on the way is printed through fail()
// and gives exit code 2, while --show-url ends early with 0.
int fail(const QString &text)
{
    fprintf(stderr, "tarn-web: %s\n", qPrintable(text));
    return 2;
}

// Empty for an unreadable file and for an empty one alike; only the first sets `error`. Callers
// test the bytes, then use `error` to choose the message.
QByteArray readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    return file.readAll();
}

// What a browser elsewhere types: the address, or this machine's name when listening on all of them.
QString urlHost(const QHostAddress &address)
{
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return QSysInfo::machineHostName();
    // The brackets keep the address's colons apart from the port's: ::1 with port 8734 becomes
    // [::1]:8734.
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return address.toString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-web"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    // Gives log lines the same prefix that fail() prints.
    qSetMessagePattern(QStringLiteral("tarn-web: %{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the relay panel and the rig in a web browser, phones included.\n"
        "Relay and band clicks go to the running panel (Tarn_Relays) on the session bus; the rig's\n"
        "frequency, mode, PTT, CAT and S-meter come from Rigbus. Every change reaches the page at once.\n"
        "Off loopback every request needs the token kept in\n"
        "$XDG_CONFIG_HOME/Tarn-Relays/tarn-web.token: open the address --show-url prints."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral(
            "The address and port to listen on (default 127.0.0.1:8734). Anything but loopback asks "
            "every browser for the token; 0.0.0.0:8734 is every IPv4 address of this machine."),
        QStringLiteral("addr:port"), QStringLiteral("127.0.0.1:8734"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("Use HTTPS with this PEM certificate (needs --key)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The certificate's PEM private key (needs --cert)."),
                                       QStringLiteral("file"));
    const QCommandLineOption showUrlOption(
        QStringLiteral("show-url"),
        QStringLiteral("Print the page's address with its token for the other options given, and end."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every click carried out."));
    parser.addOptions({listenOption, certOption, keyOption, showUrlOption, verboseOption});
    // Ends the program itself for --help, --version and unknown options, so the code below sees
    // only options it knows.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument %1 (see --help)").arg(parser.positionalArguments().first()));

    WebServer::Options options;
    bool listenOk = false;
    const HostPort listen = HostPort::parse(parser.value(listenOption), &listenOk);
    // Takes numeric addresses only and looks up no names, so a host name leaves the address null
    // and is refused below.
    options.address = QHostAddress(listen.host);
    // Port 0 takes any free port; the "listening on" line tells which.
    static const QRegularExpression withPort(QStringLiteral(":[0-9]+$"));
    if (!listenOk || options.address.isNull() || !withPort.match(parser.value(listenOption)).hasMatch())
        return fail(
            QStringLiteral("--listen must be ADDRESS:PORT with a numeric address, e.g. 127.0.0.1:8734, "
                           "0.0.0.0:8734 or [::1]:8734"));
    options.port = quint16(listen.port);
    options.tokenRequired = Access::tokenNeededFor(options.address);

    // Unequal means that one was given without the other. Past this check, the certificate option
    // alone can stand for both.
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key go together"));
    options.tls = parser.isSet(certOption);

    QString error;
    QString note;
    // Loaded on loopback as well, where requests may not need it, so that --show-url has a token
    // to print. The first run creates the file, even when it is a --show-url run.
    options.token = TokenFile::loadOrCreate(TokenFile::defaultPath(), &error, &note);
    if (options.token.isEmpty())
        return fail(error);
    if (!note.isEmpty())
        qCWarning(lcWeb).noquote() << note;

    const QString scheme = options.tls ? QStringLiteral("https") : QStringLiteral("http");
    // The port is a parameter because the one listened on can differ from the one asked for: with
    // port 0 it is known only once the server has started.
    const auto baseUrl = [&](quint16 port) {
        return QStringLiteral("%1://%2:%3/").arg(scheme, urlHost(options.address)).arg(port);
    };
    // Comes before the certificate is read and the port is taken, so it also works while another
    // tarn-web is already serving on that port.
    if (parser.isSet(showUrlOption)) {
        printf("%s?token=%s\n", qPrintable(baseUrl(options.port)), options.token.constData());
        return 0;
    }

    if (options.tls) {
        // Checked before the files are parsed, so that a missing backend is not reported as a bad
        // certificate.
        if (!QSslSocket::supportsSsl())
            return fail(QStringLiteral("--cert: this Qt has no TLS backend"));
        const QByteArray cert = readFile(parser.value(certOption), &error);
        if (cert.isEmpty())
            return fail(error.isEmpty() ? QStringLiteral("--cert: the file is empty") : error);
        const QByteArray key = readFile(parser.value(keyOption), &error);
        if (key.isEmpty())
            return fail(error.isEmpty() ? QStringLiteral("--key: the file is empty") : error);
        options.certificate = QSslCertificate(cert, QSsl::Pem);
        if (options.certificate.isNull())
            return fail(QStringLiteral("--cert: %1 holds no PEM certificate").arg(parser.value(certOption)));
        // QSslKey has to be told the algorithm and is null when the data does not fit it, so RSA
        // is tried first and EC second. A key locked with a passphrase fails both.
        options.key = QSslKey(key, QSsl::Rsa, QSsl::Pem);
        if (options.key.isNull())
            options.key = QSslKey(key, QSsl::Ec, QSsl::Pem);
        if (options.key.isNull())
            return fail(QStringLiteral("--key: %1 holds no PEM RSA or EC private key (without a passphrase)")
                            .arg(parser.value(keyOption)));
    }
    // Qt's HTTP server says so on every refused WebSocket handshake, without limit; a refusal already
    // has a line of ours, and ours are limited.
    QString rules = QStringLiteral("qt.httpserver.warning=false");
    // Rules are separated by line breaks and go in with one call, as a second setFilterRules()
    // would replace the first.
    if (parser.isSet(verboseOption))
        rules += QStringLiteral("\ntarn.web.debug=true");
    QLoggingCategory::setFilterRules(rules);

    const QDBusConnection bus = Rigbus::bus();
    // Both followers are declared before the server, which keeps plain pointers to them and
    // connects to their signals. Destruction runs in reverse, so the server goes while they still
    // exist.
    PanelFollower panel(bus);
    RigFollower rig(bus, RigFollower::Options());
    WebServer server(&panel, &rig, options);
    // Returns the port really taken, which the "listening on" line shows, or 0 on failure.
    const quint16 port = server.start();
    if (port == 0)
        return fail(
            QStringLiteral("cannot listen on %1: the port is taken or the address is not this machine's")
                .arg(parser.value(listenOption)));

    SignalWatcher signalWatcher;
    // Turns a termination request into a normal quit, so that aboutToQuit is emitted and the
    // destructors run.
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, &QCoreApplication::quit);

    // The line a service manager's log and a test wait for; the token stays out of it.
    qCInfo(lcWeb).noquote() << QStringLiteral("listening on %1%2")
                                   .arg(baseUrl(port),
                                        options.tokenRequired
                                            ? QStringLiteral(" (token needed: tarn-web --show-url)")
                                            : QString());
    // The server connected to both followers in its constructor, so their first changes already
    // reach it.
    panel.start();
    rig.start();
    // Runs as the event loop ends, while the rig and the bus still exist. flush() follows stop()
    // so that it covers whatever stop() still had to send. The early returns above need none of
    // this, as the rig has not been started there.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &rig, [&rig] {
        rig.stop();
        Rigbus::flush();
    });
    // quit() makes this 0, which sets a normal end apart from the 2 of a failed start.
    const int code = app.exec();
    return code;
}
