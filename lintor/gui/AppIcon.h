// The program's icon: a printer with a page going in and a page coming out.
#pragma once

#include "lintor/core/DeskStatus.h"

#include <QIcon>

namespace AppIcon {

// The icon at the sizes windows, task bars and the About box ask for. The picture is the one of
// packaging/lintor.svg (the desktop entry's icon), drawn here so the program needs no SVG support.
QIcon Icon();

// The icon with a badge in its lower right corner that tells the loop's state at a glance:
// stopped (grey, two bars), idle (green dot), polling (blue, a turning arrow), printing (blue, a
// page going down), needs attention (red, an exclamation mark).
QIcon WithBadge(DeskPicture picture);

} // namespace AppIcon
