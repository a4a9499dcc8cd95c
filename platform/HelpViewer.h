// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

namespace HelpViewer {

// The panel's help document. Looked for beside the program (the build tree
// puts a copy there) and in the installed data folder relative to the
// program; when neither holds it, the installed location, so that a message
// can name where it was expected.
QString panelHelpFile();

// Shows helpFile at its contents topic in the in-app help window, reusing the
// window when it is already open; a missing file gets a message naming the
// path instead.
void showContents(QWidget *parent, const QString &helpFile);

} // namespace HelpViewer
