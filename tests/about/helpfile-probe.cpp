// SPDX-License-Identifier: GPL-3.0-or-later
// Prints where a program at this probe's place finds the panel's help
// document; tests copy it into installed and build-tree layouts.
#include "HelpViewer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(HelpViewer::panelHelpFile()));
    return 0;
}
