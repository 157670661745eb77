// Each family of items registers its handlers on the board.
#pragma once

namespace korvane::sim {

class Board;

void installSystem(Board& board);

}  // namespace korvane::sim
