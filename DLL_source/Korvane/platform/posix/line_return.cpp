/*
 * Decides whether a lost line may be opened again by comparing what its path looked like at open
 * with what is there now. pathOrigin() takes that snapshot and mayReopen() checks against it. A
 * successful reopen needs a new snapshot, or the next decision would rest on the old link.
 */
#include "platform/posix/line_return.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace korvane::platform::posix {

namespace {
// The kernel's device numbers of pseudo-terminal slaves: Unix 98 ptys use
// majors 136 to 143, the old BSD ones (ttyp0...) major 3.
constexpr unsigned kUnix98SlaveFirst = 136;
constexpr unsigned kUnix98SlaveLast = 143;
constexpr unsigned kBsdSlave = 3;

bool sameLink(const struct stat& now, const PathOrigin& origin) {
    // The change time counts too, since a link deleted and made again can get the same inode
    // number.
    return now.st_dev == origin.linkDevice && now.st_ino == origin.linkInode &&
           now.st_ctim.tv_sec == origin.linkChanged.tv_sec && now.st_ctim.tv_nsec == origin.linkChanged.tv_nsec;
}
}  // namespace

bool isPtySlave(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned major = ::major(st.st_rdev);
    return (major >= kUnix98SlaveFirst && major <= kUnix98SlaveLast) || major == kBsdSlave;
}

PathOrigin pathOrigin(const char* path) {
    PathOrigin origin;
    struct stat entry{};
    // After a failed lstat both flags stay false, so a link found later counts as new.
    if (lstat(path, &entry) != 0) return origin;
    if (S_ISLNK(entry.st_mode)) {
        origin.link = true;
        origin.linkDevice = entry.st_dev;
        origin.linkInode = entry.st_ino;
        origin.linkChanged = entry.st_ctim;
    } else {
        origin.ptyByNumber = isPtySlave(entry);
    }
    return origin;
}

Reopen mayReopen(const char* path, const PathOrigin& origin) {
    if (origin.ptyByNumber) return Reopen::Never;
    struct stat entry{};
    struct stat target{};
    // A dangling link passes lstat but fails stat, which gives NotYet.
    if (lstat(path, &entry) != 0 || stat(path, &target) != 0) return Reopen::NotYet;
    if (!isPtySlave(target)) return Reopen::Now;
    // A pseudo-terminal: only through a link that was made since.
    if (!S_ISLNK(entry.st_mode)) return Reopen::Never;
    return origin.link && sameLink(entry, origin) ? Reopen::NotYet : Reopen::Now;
}

}  // namespace korvane::platform::posix
