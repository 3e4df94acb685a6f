// printf through the serial port: mode 1, timer 1 in mode 2 as baud generator.
#include <stdio.h>

#include "common.h"

int putchar(int c) {
  while (!TI) {
  }
  TI = 0;
  SBUF = c;
  return c;
}

void main(void) {
  unsigned char i;
  SCON = 0x50;
  PCON |= 0x80;  // SMOD: 16 timer overflows per bit, the one rate s51 models
  TMOD = 0x20;
  TH1 = 0xFD;
  TL1 = 0xFD;
  TR1 = 1;
  TI = 1;
  printf("hello from the core\n");
  for (i = 0; i < 6; i++) printf("%u squared is %u, hex %x\n", i, i * i, 0xABC0 + i);
  printf("%s|%c|%d\n", "text", 'z', -42);
  while (!TI) {
  }
  TR1 = 0;
  FINISH();
}
