/* A host program built with pkg-config:
 *
 *   cc consumer.c $(pkg-config --cflags --libs korvane) -o consumer
 *
 * It reads the MCU's firmware version and the supply voltage. Exits 0 only
 * when the MCU answered both. */
#include <stdio.h>

#include <Korvane.h>

int main(void) {
    int result = Connect();
    if (result != KORVANE_OK) {
        fprintf(stderr, "Connect: %d\n", result);
        return 1;
    }
    int version = 0, millivolts = 0;
    int versionResult = GetMCUVersion(&version);
    int voltageResult = GetSupplyVoltage(&millivolts);
    Disconnect();
    if (versionResult != KORVANE_OK || voltageResult != KORVANE_OK) {
        fprintf(stderr, "GetMCUVersion: %d, GetSupplyVoltage: %d\n", versionResult, voltageResult);
        return 1;
    }
    printf("MCU version %d, supply %d mV\n", version, millivolts);
    return 0;
}
