// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QString>
#include <optional>

// Text forms of the stored values. Every value in the store is text; these
// turn it into what the panel uses and back, and refuse text that does not
// convert instead of guessing.
namespace SettingsValues {

// Plain decimal digits, a minus sign when negative: port 1 is "1".
QString fromWholeNumber(qint16 value);
std::optional<qint16> toWholeNumber(const QString &text);

// Exactly "True" or "False" when written; either case is read.
QString fromFlag(bool value);
std::optional<bool> toFlag(const QString &text);

// Twips, at most 7 significant digits, no decimal point when whole. A
// fraction uses the decimal separator of the user's number format; text
// written under another format is still read.
QString fromCoordinate(double twips, const QLocale &locale = QLocale());
std::optional<float> toCoordinate(const QString &text, const QLocale &locale = QLocale());

} // namespace SettingsValues
