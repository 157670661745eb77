/*
 * Gives a board its request handlers by running each family's installer once.
 */
#include "board/families.h"

#include "board/board.h"

namespace korvane::sim {

void installAllFamilies(Board& board) {
    installSystem(board);
    installModules(board);
    installVehicleIo(board);
    installPower(board);
    installGsensor(board);
    installPoe(board);
    // Shares device 0x0B with installPoe, but handles command 0x04, not 0x02.
    installEvents(board);
    installBatteryPack(board);
}

}  // namespace korvane::sim
