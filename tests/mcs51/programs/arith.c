// Integer arithmetic of every width, signed and unsigned, with the flags SDCC leaves behind.
#include "common.h"

// Results are stored in the order the index advances: 18 single operations, then 20 loop values,
// which fills 38 of the 64 slots.
__xdata unsigned char r8[64];
// Holds 13 single results plus 30 loop values, 43 of its 64 slots.
__xdata unsigned int r16[64];
// Holds 11 single results plus 20 loop values, 31 of its 48 slots.
__xdata unsigned long r32[48];
__xdata unsigned char flags[32];

// The operands are volatile, so every expression below must read them at run time and cannot be
// folded to a constant by the compiler.
volatile unsigned char a8 = 0x9C, b8 = 0x67;
volatile signed char s8a = -100, s8b = 57;
volatile unsigned int a16 = 0xBEEF, b16 = 0x1234;
volatile int s16a = -12345, s16b = 321;
volatile unsigned long a32 = 0xDEADBEEFUL, b32 = 0x01234567UL;
volatile long s32a = -987654321L, s32b = 12345L;

// The flags are snapshotted only after the three 8-bit add and subtract results. What is stored is
// whatever PSW holds when this call reads it.
static unsigned char Psw(void) { return PSW; }

void main(void) {
  unsigned char i = 0, k = 0, f = 0;
  r8[i++] = a8 + b8;
  flags[f++] = Psw();
  r8[i++] = a8 - b8;
  flags[f++] = Psw();
  r8[i++] = b8 - a8;
  flags[f++] = Psw();
  r8[i++] = a8 * b8;
  r8[i++] = a8 / b8;
  r8[i++] = a8 % b8;
  r8[i++] = (unsigned char)(s8a / s8b);
  r8[i++] = (unsigned char)(s8a % s8b);
  r8[i++] = (unsigned char)(s8a * s8b);
  r8[i++] = a8 & b8;
  r8[i++] = a8 | b8;
  r8[i++] = a8 ^ b8;
  r8[i++] = ~a8;
  r8[i++] = a8 << 3;
  r8[i++] = a8 >> 3;
  r8[i++] = (unsigned char)(s8a >> 2);
  r8[i++] = a8 < b8;
  r8[i++] = s8a < s8b;
  for (k = 0; k < 20; k++) {
    unsigned char x = a8 + k * 13;
    r8[i++] = (unsigned char)(x * 7 + (x >> 1) - (k ^ 0x5A));
  }
  k = 0;
  r16[k++] = a16 + b16;
  r16[k++] = a16 - b16;
  r16[k++] = b16 - a16;
  r16[k++] = a16 * b16;
  r16[k++] = a16 / b16;
  r16[k++] = a16 % b16;
  r16[k++] = (unsigned int)(s16a / s16b);
  r16[k++] = (unsigned int)(s16a % s16b);
  r16[k++] = (unsigned int)(s16a * s16b);
  r16[k++] = a16 << 5;
  r16[k++] = a16 >> 5;
  r16[k++] = (unsigned int)(s16a >> 3);
  r16[k++] = s16a < s16b;
  // i is reused as the counter here because r8 indexing is finished. k continues from 13.
  for (i = 0; i < 30; i++) r16[k++] = a16 * i + (b16 >> (i & 7)) - i * i;
  k = 0;
  r32[k++] = a32 + b32;
  r32[k++] = a32 - b32;
  r32[k++] = a32 * b32;
  r32[k++] = a32 / b32;
  r32[k++] = a32 % b32;
  r32[k++] = (unsigned long)(s32a / s32b);
  r32[k++] = (unsigned long)(s32a % s32b);
  r32[k++] = (unsigned long)(s32a * s32b);
  r32[k++] = a32 << 7;
  r32[k++] = a32 >> 9;
  r32[k++] = (unsigned long)(s32a >> 4);
  // The divisor i + 1 runs from 1 to 20, so it is never zero.
  for (i = 0; i < 20; i++) r32[k++] = a32 / (i + 1) + b32 * i;
  FINISH();
}
