// The program's icon: a printer with a page going in and a page coming out.
#pragma once

#include <QIcon>

namespace AppIcon {

// The icon at the sizes windows, task bars and the About box ask for. The picture is the one of
// packaging/lintor.svg (the desktop entry's icon), drawn here so the program needs no SVG support.
QIcon Icon();

} // namespace AppIcon
