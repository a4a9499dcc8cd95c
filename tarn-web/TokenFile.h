// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The secret that lets a browser off this machine in: 128 random bits as 32 hex digits, made at the
// first start and kept in a file only its owner can read.
namespace TokenFile {

// $XDG_CONFIG_HOME/Tarn-Relays/tarn-web.token
QString defaultPath();
// Reads the token, or makes and saves a new one when the file is not there yet. A file that others
// could read is narrowed to its owner first (`note` says so). Empty, with `error` set, on failure.
QByteArray loadOrCreate(const QString &path, QString *error, QString *note = nullptr);
bool isWellFormed(const QByteArray &token);

} // namespace TokenFile
