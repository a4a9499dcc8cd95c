// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace PanelCommandLine {

void answerInformationOptions(int argc, char *argv[])
{
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        for (const char *option : {"-h", "--help", "-?", "-v", "--version"})
            asked = asked || std::strcmp(argv[i], option) == 0;
    }
    if (!asked)
        return;

    // Only a core application: a QApplication would need a display to answer.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarn_Relays"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The relay panel of Tarn-Relays: switches antennas and station accessories through a 16-relay\n"
        "serial module, twelve relays by hand and a 4-bit band code on relays 13 to 16, chosen by hand\n"
        "or following the band a rig-control program publishes in Rigbus on the session bus.\n"
        "Qt's own options (-platform, -style, -display ...) are accepted as well."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Prints the help or the version and ends the program.
    parser.process(app);
}

} // namespace PanelCommandLine
