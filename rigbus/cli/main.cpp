// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus: command-line client of the Rigbus server.
#include "Rigbus.h"
#include "RigbusCli.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = RigbusCli::run(app.arguments().mid(1), out, err);
    Rigbus::flush();
    return code;
}
