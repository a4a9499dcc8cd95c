// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPaintDevice>
#include <QRect>
#include <cmath>

// Layout is given in twips (1/1440 inch): 15 twips make a pixel at 96 dpi.
namespace Twips {

inline int toPx(double twips, int dpi)
{
    return int(std::lround(twips * dpi / 1440.0));
}

inline double fromPx(int px, int dpi)
{
    return px * 1440.0 / dpi;
}

inline QRect rect(const QPaintDevice &device, double left, double top, double width, double height)
{
    const int dx = device.logicalDpiX(), dy = device.logicalDpiY();
    return QRect(toPx(left, dx), toPx(top, dy), toPx(width, dx), toPx(height, dy));
}

} // namespace Twips
