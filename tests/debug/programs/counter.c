// The program that harbrin-debug's end-to-end tests debug: globals in each memory space, a
// function to break in, and serial output.
#include <8051.h>

unsigned char counter;                 // DATA
__idata unsigned char idle = 7;        // IDATA
__xdata unsigned int total;            // XDATA
__code const char greeting[] = "hi\n"; // code

static void send(char c) {
  SBUF = c;
  while (!TI) {
  }
  TI = 0;
}

unsigned char bump(unsigned char by) {
  counter += by;
  total += counter;
  return counter;
}

void main(void) {
  unsigned char i;
  SCON = 0x50;
  TMOD = 0x20;
  TH1 = 0xFD;
  TR1 = 1;
  for (i = 0; greeting[i] != 0; ++i) send(greeting[i]);
  for (;;) {
    bump(1);
    bump(2);
    idle++;
  }
}
