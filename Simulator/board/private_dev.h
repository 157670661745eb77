// A private /dev for the tests and the simulator launcher.
//
// The library opens its port by a fixed name (/dev/ttyS5). To point that name
// at a pseudo-terminal without touching the machine's /dev, the process moves
// into a mount namespace of its own whose /dev is a writable copy of the
// host's: entries added there are seen by this process (and its children)
// only, and vanish with it.
#pragma once

#include <string>

namespace korvane::sim {

// Enters a private mount namespace whose /dev is writable and private while
// everything the host's /dev holds stays reachable, its submounts (/dev/pts,
// /dev/shm, /dev/mqueue, ...) included.
//
// As root (unshare(CLONE_NEWNS)) the new /dev is an overlay with an empty
// tmpfs upper layer over the host's /dev. An ordinary user gets there through
// an unprivileged user namespace (CLONE_NEWUSER|CLONE_NEWNS, its own uid and
// gid mapped to themselves, setgroups denied) where the system allows it. The
// kernel does not let a user namespace put an overlay on a /dev that carries
// submounts, so there (and for root inside a container's user namespace)
// /dev is a tmpfs holding bind mounts of the host's entries, with a fresh
// pseudo-terminal instance on /dev/pts (/dev/ptmx points into it), because
// the host's /dev/ptmx cannot be opened from there.
//
// Must be called while the process has a single thread. Idempotent: once
// active, later calls return true at once. On failure returns false and
// *why (when not null) gets one line that says what the system refused.
//
// The board daemon's directory (/run/korvane), when the host has one, is an
// empty one of this namespace, so that nothing here reaches the host's board
// through its daemon.
bool enterPrivateDev(std::string* why);

inline constexpr const char* kBoardDaemonDirectory = "/run/korvane";

bool privateDevActive();

// Creates or replaces /dev/<name> inside the private /dev as a symbolic link
// to target (e.g. "ttyS5" -> "/dev/pts/3"). name is one plain file name (no
// '/', not "." or ".."). False, with *why, when no private /dev is active or
// the link cannot be made.
bool privateDevLink(const std::string& name, const std::string& target, std::string* why);

// Removes /dev/<name> from the private /dev. True when the entry is gone
// afterwards (also when there was none); false when no private /dev is
// active, the name is not a plain file name, or the entry cannot be removed.
bool privateDevRemove(const std::string& name);

}  // namespace korvane::sim
