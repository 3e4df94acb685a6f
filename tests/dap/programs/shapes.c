// The program that the DAP sessions debug: a struct global reached through a pointer, an
// array, a call chain three deep (main -> measure -> area -> scale) and a loop that never ends.
#include <8051.h>

struct point {
  unsigned char x;
  int y;
};

struct point g_pt = {3, 260};
unsigned char g_hist[4];
unsigned int g_result;
unsigned char g_scale = 2;

int scale(struct point *p, unsigned char k) {
  int r = p->y * k;
  g_hist[k & 3]++;
  return r + p->x;
}

int area(struct point *p) {
  unsigned char k = g_scale;
  int a = scale(p, k);
  return a;
}

unsigned int measure(unsigned char n) {
  unsigned int sum = 0;
  unsigned char i;
  for (i = 0; i < n; ++i) sum += area(&g_pt);
  return sum;
}

void main(void) {
  unsigned int rounds = 0;
  for (;;) {
    g_result = measure(2);
    ++rounds;
  }
}
