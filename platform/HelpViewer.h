// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

namespace HelpViewer {

// Where the panel's help document is: beside the program in the build tree,
// or in the installed data folder relative to the program. When neither
// exists, the installed location, so that a message can name it.
QString panelHelpFile();

// Shows helpFile at its contents topic in the in-app viewer, or tells the
// operator which file is missing.
void showContents(QWidget *parent, const QString &helpFile);

} // namespace HelpViewer
