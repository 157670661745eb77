// Each family of items registers its handlers on the board.
#pragma once

namespace korvane::sim {

class Board;

void installSystem(Board& board);
void installModules(Board& board);
void installVehicleIo(Board& board);
void installPower(Board& board);
void installGsensor(Board& board);
void installPoe(Board& board);
void installEvents(Board& board);
void installBatteryPack(Board& board);

}  // namespace korvane::sim
