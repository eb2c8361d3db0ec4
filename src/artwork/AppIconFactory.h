#pragma once

#include <QImage>

namespace vantix {

// The application icon, drawn at run time: a rounded tile with a dark-teal to amber diagonal
// gradient and a white pulse line.
namespace AppIconFactory {

// A new `size` by `size` picture of the icon (corner radius 0.22 size, line 0.055 size wide).
QImage make(int size);

} // namespace AppIconFactory

} // namespace vantix
