// SPDX-License-Identifier: GPL-3.0-or-later
// rigbus: command-line client of the Rigbus server.
#include "RigbusCli.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RigbusCli::run(app.arguments().mid(1), out, err);
}
