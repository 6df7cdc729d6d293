#pragma once
// The font of every dialog of the viewer: "Lucida Console" at 8 points where
// that family is installed, otherwise the system's fixed-width font at 8
// points.

#include <QFont>

namespace lumoxa {

QFont DialogFont();

}  // namespace lumoxa
