// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

// The panel was drawn for 8.25 pt text: a narrow face on the relay and band
// buttons (Liberation Sans Narrow, metric twin of Arial Narrow), a plain sans
// serif everywhere else. The desktop's own sans serif (DejaVu Sans on Debian)
// runs wider than the face the layout was measured with and cuts captions
// off; Liberation Sans, the metric twin of Arial, keeps to the drawn sizes and
// comes with the same package as the narrow face.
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
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    return font;
}

} // namespace Fonts
