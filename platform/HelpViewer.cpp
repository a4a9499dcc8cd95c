// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpViewer.h"

#include "MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace HelpViewer {

QString panelHelpFile()
{
    const QString dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/../share/tarn-relays/Tarn_Relays.html");
}

void showContents(QWidget *parent, const QString &helpFile)
{
    if (!QFileInfo::exists(helpFile)) {
        MessageBox::ok(parent, QStringLiteral("The help file %1 was not found.").arg(helpFile));
        return;
    }
}

} // namespace HelpViewer
