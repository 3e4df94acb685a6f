// CRC-16/CCITT and CRC-32 over a generated buffer.
#include "common.h"

__xdata unsigned char buffer[256];
__xdata unsigned int crc16Result;
__xdata unsigned long crc32Result;

#ifndef ROUNDS
#define ROUNDS 1
#endif

// MSB-first CRC with polynomial 0x1021, initial value 0xFFFF and no final XOR. Each byte is XORed
// into the high byte, followed by eight shift steps.
unsigned int Crc16(const __xdata unsigned char* p, unsigned int n) {
  unsigned int crc = 0xFFFF;
  unsigned char b;
  while (n--) {
    crc ^= (unsigned int)(*p++) << 8;
    for (b = 0; b < 8; b++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

// Reflected LSB-first CRC with polynomial 0xEDB88320. It starts at all ones and inverts the
// result.
unsigned long Crc32(const __xdata unsigned char* p, unsigned int n) {
  unsigned long crc = 0xFFFFFFFFUL;
  unsigned char b;
  while (n--) {
    crc ^= *p++;
    for (b = 0; b < 8; b++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320UL : crc >> 1;
  }
  return ~crc;
}

void main(void) {
  unsigned int i, r;
  // Byte i is i*7+3 truncated to 8 bits, so i = 40 gives 283, stored as 27.
  for (i = 0; i < sizeof buffer; i++) buffer[i] = (unsigned char)(i * 7 + 3);
  for (r = 0; r < ROUNDS; r++) {
    crc16Result = Crc16(buffer, sizeof buffer);
    // When ROUNDS is above 1, each round changes one buffer byte, so the next round checksums
    // different data.
    buffer[r & 0xFF] ^= (unsigned char)crc16Result;
  }
  crc32Result = Crc32(buffer, sizeof buffer);
  FINISH();
}
