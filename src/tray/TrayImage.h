#pragma once

#include "model/MenuBarSummary.h"

#include <QColor>
#include <QFont>
#include <QImage>

namespace vantix {

class AppState;

// The tray item's picture of a summary: the prefix in white followed by the price in the colour
// of its trend, on a transparent background exactly as large as the text (rounded up to whole
// pixels). Drawn afresh at every call; shown in its own colours, never as a mask.
QImage trayImage(const MenuBarSummary &summary, qreal devicePixelRatio = 1.0);

// The square icon for trays that show no text beside it, `size` pixels wide and high: the
// headline's symbol over its abbreviated price in the trend's colour, on a dark tile so it reads
// on light and dark panels alike; the brand icon while there is no headline quote.
QImage trayIcon(const AppState &state, int size);
QImage priceIcon(const QString &symbol, const QString &shortPrice, TrendDirection trend, int size);

// A price in at most four characters for the square icon: "67k", "5.1k", "512", "78.5", "2.50",
// "1.2M".
QString abbreviatedPrice(double price);

// The system font at 12 points, semibold.
QFont menuBarFont();

// White for `flat`, green for `up`, red for `down`.
QColor trendColor(TrendDirection trend);

// The joined text's natural size in device-independent pixels, before rounding.
QSizeF menuBarTextSize(const MenuBarSummary &summary);

} // namespace vantix
