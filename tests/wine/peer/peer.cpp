/*
 * Owns the simulated board and keeps a symlink aimed at its pseudo-terminal. Each new board brings
 * its own terminal path, so reviving ends by linking again, while vanishing drops the board and
 * leaves the link alone.
 */
#include "peer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvane::wine {

bool pointLink(const std::string& linkPath, const std::string& target, std::string* why) {
    // Made beside the old one and renamed over it, so that the name never
    // goes missing while a test program may be opening it.
    const std::string fresh = linkPath + ".new";
    ::unlink(fresh.c_str());
    if (symlink(target.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), linkPath.c_str()) != 0) {
        *why = "cannot link " + linkPath + " to " + target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

Peer::Peer(std::string boardLink) : boardLink_(std::move(boardLink)) {
    std::string why;
    // A constructed peer therefore has both a board and a link; main reports the exception and
    // exits with 1.
    if (!revive(&why)) throw std::runtime_error(why);
}

bool Peer::revive(std::string* why) {
    // The old board goes first, so a failed construction leaves none and link() then refuses.
    board_.reset();
    try {
        board_ = std::make_unique<sim::Board>();
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
    return link(why);
}

void Peer::vanish() { board_.reset(); }

bool Peer::unlink(std::string* why) {
    // An already missing link counts as success.
    if (::unlink(boardLink_.c_str()) != 0 && errno != ENOENT) {
        *why = "cannot remove " + boardLink_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Peer::link(std::string* why) {
    if (!board_) {
        *why = "no board (vanished)";
        return false;
    }
    return pointLink(boardLink_, board_->ptyPath(), why);
}

}  // namespace korvane::wine
