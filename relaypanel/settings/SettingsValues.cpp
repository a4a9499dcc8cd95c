// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsValues.h"

#include <cmath>

namespace SettingsValues {

// Converts whole numbers, flags and coordinates to and from the text kept in the settings store.
// Each reader trims surrounding blanks and returns nullopt for text it cannot convert, so the
// caller decides on a fallback; "40000" fails this way because it exceeds the 16-bit range.
QString fromWholeNumber(qint16 value)
{
    return QString::number(value);
}

std::optional<qint16> toWholeNumber(const QString &text)
{
    bool ok = false;
    const qint16 value = text.trimmed().toShort(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString fromFlag(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

std::optional<bool> toFlag(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

QString fromCoordinate(double twips, const QLocale &locale)
{
    // The stored value is single precision: round to it first so that what
    // is written reads back as the same number.
    float value = float(twips);
    if (value == 0.0f)
        value = 0.0f; // no "-0"
    if (std::trunc(value) == value && std::fabs(value) < 1e7f)
        return QString::number(qint64(value));
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(value, 'g', 7);
}

std::optional<float> toCoordinate(const QString &text, const QLocale &locale)
{
    const QString t = text.trimmed();
    // The given locale goes first, then the C locale. Rejecting group separators keeps a misplaced
    // separator from silently changing the size: under German rules "1.5" fails the first pass and
    // the second reads it as 1.5.
    for (QLocale l : {locale, QLocale::c()}) {
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const float value = l.toFloat(t, &ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return std::nullopt;
}

} // namespace SettingsValues
