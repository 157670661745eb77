/*
 * Resolves string ids to static text, which the caller must not free.
 */
#include "templates/resource.h"

namespace korvane::utility {

const char* loadString(int id) {
    switch (id) {
    case IDS_ABOUTBOX: return "&About Korvane_Utility...";
    default: return "";
    }
}

}  // namespace korvane::utility
