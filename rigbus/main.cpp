// SPDX-License-Identifier: GPL-3.0-or-later
// Rigbus: the link server. Started by D-Bus activation; ends soon after nobody holds its objects.
#include "Registration.h"
#include "RigbusService.h"
#include "Version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Parses the command line and then does one job: prints the version record, writes or removes the
// activation entry, or serves the bus until the service reports idleness or the loss of the bus.
// The one-shot options return before a bus connection is made, so they also work where no session
// bus runs. Stray arguments and contradictory options end with 2, a failed registration or start
// and a lost bus with 1, and normal ends with 0.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(RigbusVersion::ProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(RigbusVersion::ProductVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(RigbusVersion::Comments));
    parser.addHelpOption();
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version record and exit."));
    const QCommandLineOption regserver(
        QStringLiteral("regserver"), QStringLiteral("Register this program for D-Bus activation and exit."));
    const QCommandLineOption unregserver(QStringLiteral("unregserver"),
                                         QStringLiteral("Remove the D-Bus activation entry and exit."));
    parser.addOptions({version, regserver, unregserver});
    // process() itself prints the help text or reports an unknown option and ends the program, so
    // the code below deals only with known options and stray arguments.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.positionalArguments().isEmpty()) {
        err << "Rigbus: unexpected argument " << parser.positionalArguments().constFirst() << "\n";
        return 2;
    }
    if (parser.isSet(regserver) && parser.isSet(unregserver)) {
        err << "Rigbus: --regserver and --unregserver exclude each other\n";
        return 2;
    }
    if (parser.isSet(version)) {
        out << RigbusVersion::ProductName << " " << RigbusVersion::ProductVersion << "\n"
            << "Internal name: " << RigbusVersion::InternalName << "\n"
            << "File version: " << RigbusVersion::FileVersion << "\n"
            << "File description: " << RigbusVersion::FileDescription << "\n"
            << "Type library: Rigbus " << RigbusVersion::TypeLibraryVersion << "\n"
            << RigbusVersion::Comments << "\n";
        return 0;
    }
    QString error;
    if (parser.isSet(regserver) || parser.isSet(unregserver)) {
        const bool ok = parser.isSet(regserver)
                            ? Registration::registerServer(QCoreApplication::applicationFilePath(), &error)
                            : Registration::unregisterServer(&error);
        if (!ok) {
            err << "Rigbus: " << error << "\n";
            return 1;
        }
        out << (parser.isSet(regserver) ? "Registered " : "Unregistered ") << Registration::serviceFilePath()
            << "\n";
        return 0;
    }

    RigbusService service(QDBusConnection::sessionBus());
    if (!service.start(&error)) {
        err << "Rigbus: " << error << "\n";
        return 1;
    }
    // The name is given up before the event loop ends: a call sent to it from then on can make the
    // bus start a new server instead of reaching one that is about to quit.
    QObject::connect(&service, &RigbusService::idleTimeout, &app, [&service] {
        service.stop();
        QCoreApplication::quit();
    });
    // exit(1) becomes the result of exec() below, which sets this end apart from the idle one.
    QObject::connect(&service, &RigbusService::busLost, &app, [] { QCoreApplication::exit(1); });
    return app.exec();
}
