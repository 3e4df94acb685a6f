// Shared by the differential test programs: results go to XRAM/IRAM, and a write of 's'
// to the last XRAM byte tells both simulators to stop.
#ifndef TEST_PROGRAM_COMMON_H
#define TEST_PROGRAM_COMMON_H
#include <8052.h>

__xdata __at(0xFFFF) volatile unsigned char stopSimulation;

#define FINISH()           \
  do {                     \
    stopSimulation = 's';  \
    for (;;) {             \
    }                      \
  } while (0)

#endif
