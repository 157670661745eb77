// The application icon (resource 128): drawn in code, in the sizes the
// window system asks for.
#pragma once

#include <QIcon>

namespace korvane::utility {

QIcon applicationIcon();

}  // namespace korvane::utility
