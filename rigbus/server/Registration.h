// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// D-Bus activation of the server for the current user: the service file that tells the session
// bus which program to start for org.rigbus.Rigbus.
namespace Registration {

// $XDG_DATA_HOME/dbus-1/services/org.rigbus.Rigbus.service
QString serviceFilePath();
QString serviceFileContents(const QString &executable);
bool registerServer(const QString &executable, QString *error);
// Removing a registration that is not there is not an error.
bool unregisterServer(QString *error);

} // namespace Registration
