/* A host program built with find_package(Korvane): connects, asks the MCU
 * for its firmware version and disconnects. Exits 0 only when the MCU
 * answered. */
#include <stdio.h>

#include <Korvane.h>

int main(void) {
    int result = Connect();
    if (result != KORVANE_OK) {
        fprintf(stderr, "Connect: %d\n", result);
        return 1;
    }
    int version = 0;
    result = GetMCUVersion(&version);
    Disconnect();
    if (result != KORVANE_OK) {
        fprintf(stderr, "GetMCUVersion: %d\n", result);
        return 1;
    }
    printf("MCU version %d\n", version);
    return 0;
}
