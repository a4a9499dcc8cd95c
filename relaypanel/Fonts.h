// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontDatabase>

// The panel was drawn for 8.25 pt text: a narrow face on the relay and band
// buttons (Liberation Sans Narrow, metric twin of Arial Narrow), the
// desktop's sans serif everywhere else.
namespace Fonts {

inline QFont narrow()
{
    QFont font(QStringLiteral("Liberation Sans Narrow"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    return font;
}

inline QFont plain()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(8.25);
    return font;
}

} // namespace Fonts
