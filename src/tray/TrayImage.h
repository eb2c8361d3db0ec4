#pragma once

#include "model/MenuBarSummary.h"

#include <QColor>
#include <QFont>
#include <QImage>

namespace vantix {

// The tray item's picture of a summary: the prefix in white followed by the price in the colour
// of its trend, on a transparent background exactly as large as the text (rounded up to whole
// pixels). Drawn afresh at every call; shown in its own colours, never as a mask.
QImage trayImage(const MenuBarSummary &summary, qreal devicePixelRatio = 1.0);

// The system font at 12 points, semibold.
QFont menuBarFont();

// White for `flat`, green for `up`, red for `down`.
QColor trendColor(TrendDirection trend);

// The joined text's natural size in device-independent pixels, before rounding.
QSizeF menuBarTextSize(const MenuBarSummary &summary);

} // namespace vantix
