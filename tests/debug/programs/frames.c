// The program of the engine tests and the frames transcript: structs, a union, bit-fields, arrays
// of one and two dimensions, pointers of two spaces, a float, an enum, locals three calls deep,
// a reentrant function and a timer interrupt.
#include <8051.h>

struct point {
  char x;
  int y;
};
struct flags {
  unsigned char mode : 3;
  unsigned char on : 1;
  unsigned char level : 4;
  int count;
};
union word {
  unsigned int w;
  unsigned char b[2];
};
enum color { kRed, kGreen = 5, kBlue };

struct point g_pt;
__xdata struct flags g_flags;
union word g_word;
unsigned char g_hist[4];
__xdata int g_grid[2][3];
float g_ratio = 1.5;
long g_big = -100000;
signed char g_neg = -3;
enum color g_color = kBlue;
struct point *g_ptr;
__xdata struct point *g_xptr;
__xdata struct point g_xpt;
static unsigned char s_module = 9;
volatile unsigned int g_ticks;

void timer0(void) __interrupt(1) {
  g_ticks++;
}

int scale(struct point *p, int k) {
  int r;
  r = p->y * k + p->x;
  return r;
}

int middle(unsigned char n) {
  static unsigned char calls;
  int acc = 0;
  unsigned char i;
  calls++;
  for (i = 0; i < n; ++i) acc += scale(&g_pt, i);
  return acc;
}

int fact(int n) __reentrant {
  int below;
  if (n <= 1) return 1;
  below = fact(n - 1);
  return n * below;
}

int top(void) {
  int t;
  t = middle(3);
  g_hist[t & 3]++;
  return t + fact(4);
}

void main(void) {
  unsigned char loops = 0;
  g_pt.x = 2;
  g_pt.y = 262;
  g_ptr = &g_pt;
  g_xptr = &g_xpt;
  g_xpt.x = 1;
  g_xpt.y = -2;
  g_flags.mode = 5;
  g_flags.on = 1;
  g_flags.level = 9;
  g_flags.count = 300;
  g_word.w = 0x1234;
  g_grid[1][2] = 7;
  TMOD = 0x02;
  TH0 = 0x00;
  ET0 = 1;
  EA = 1;
  TR0 = 1;
  for (;;) {
    loops++;
    g_big += top();
  }
}
