#include "board/families.h"

#include "board/board.h"

namespace korvane::sim {

void installAllFamilies(Board& board) {
    installSystem(board);
}

}  // namespace korvane::sim
