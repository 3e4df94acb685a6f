// Bit variables, bit-addressable RAM and SFR bits, port latches, rotations.
#include "common.h"

__bit b0, b1, b2, b3;
// Bit addresses 0x20 and 0x27 fall in this byte at 0x24, as bits 0 and 7, because bit address n
// maps to byte 0x20 + n/8.
__data __at(0x24) volatile unsigned char bitByte;
__sbit __at(0x20) ramBit0;
__sbit __at(0x27) ramBit7;
__xdata unsigned char out[64];
// Bit addresses 0xF0, 0xF3 and 0xF7 are bits 0, 3 and 7 of register B, which sits at 0xF0.
__sbit __at(0xF0) bB0;
__sbit __at(0xF3) bB3;
__sbit __at(0xF7) bB7;

volatile unsigned char seed = 0xA7;

void main(void) {
  unsigned char i, n = 0, v = seed;
  b0 = seed & 1;
  b1 = !b0;
  b2 = b0 ^ b1;
  b3 = b0 && b2;
  for (i = 0; i < 16; i++) {
    // Rotates left by one, so bit 7 moves into bit 0.
    v = (v << 1) | (v >> 7);
    b1 = v & 1;
    b2 = (v & 0x80) != 0;
    b3 = b1 ^ b2 ^ b3;
    out[n++] = v ^ (b3 ? 0xF0 : 0x0F);
  }
  P1 = 0x5A;
  P1_0 = 1;
  P1_7 = 0;
  P1 ^= 0x0F;
  out[n++] = P1;
  P2 = 0xC3;
  P2 |= 0x10;
  P2 &= 0xFE;
  out[n++] = P2;
  bitByte = 0;
  ramBit0 = 1;
  ramBit7 = 1;
  out[n++] = *(__data unsigned char*)0x20;
  F0 = 1;
  out[n++] = PSW & 0x20;
  F0 = 0;
  for (i = 0; i < 8; i++) {
    ACC = 1 << i;
    // PSW bit 0 is the parity of A. 1 << i sets exactly one bit, so each stored value is 1.
    out[n++] = PSW & 1;  // parity follows A
  }
  for (i = 0; i < 8; i++) {
    B = seed + i;
    out[n++] = bB0 | (bB3 << 1) | (bB7 << 2);
  }
  FINISH();
}
