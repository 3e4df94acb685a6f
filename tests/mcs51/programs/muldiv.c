// Multiplication and division at every width, including float.
#include "common.h"

__xdata unsigned long products[40];
__xdata unsigned int quotients[40];
__xdata float floats[10];

volatile unsigned int base = 40503;

void main(void) {
  unsigned char i;
  unsigned long x = 1;
  float f = 1.5f;
  for (i = 0; i < 40; i++) {
    // The unsigned long arithmetic wraps modulo 2^32 on every step.
    x = x * 31 + base;
    products[i] = x;
    // The divisors i+3 and i+7 are at least 3, so they are never zero.
    quotients[i] = (unsigned int)(x / (i + 3)) ^ (unsigned int)(x % (i + 7));
  }
  for (i = 0; i < 10; i++) {
    f = f * 1.75f - (float)i / 3.0f;
    floats[i] = f;
  }
  FINISH();
}
