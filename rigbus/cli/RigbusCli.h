// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Schema.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QTextStream;

// The rigbus command-line client: get, set, call, dump, watch, list.
namespace RigbusCli {

enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

// Reads `text` as a value of `type`; on failure explains why in `error`.
bool parseValue(RigbusSchema::Type type, const QString &text, QVariant *value, QString *error);
// A value as `get` prints it: numbers in plain decimal (doubles as short as round-trips), text as is.
QString formatValue(const QVariant &value);

QString usage();

// Runs one command line (without the program name). `watch` runs the event loop of the current
// QCoreApplication until it is interrupted or has seen the requested number of events.
int run(const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace RigbusCli
