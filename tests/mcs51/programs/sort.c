// Sorting: insertion sort of an xdata array and a pointer-based selection sort in IRAM.
#include "common.h"

__xdata unsigned int values[120];
__idata unsigned char small[40];

void main(void) {
  unsigned char i, j, m;
  unsigned int seed = 12345, t;
  for (i = 0; i < 120; i++) {
    seed = seed * 25173 + 13849;
    values[i] = seed;
  }
  for (i = 1; i < 120; i++) {
    t = values[i];
    for (j = i; j > 0 && values[j - 1] > t; j--) values[j] = values[j - 1];
    values[j] = t;
  }
  for (i = 0; i < 40; i++) small[i] = (unsigned char)(values[i * 3] >> 5);
  for (i = 0; i < 39; i++) {
    m = i;
    for (j = i + 1; j < 40; j++)
      if (small[j] > small[m]) m = j;
    t = small[i];
    small[i] = small[m];
    small[m] = (unsigned char)t;
  }
  FINISH();
}
