// Recursion on the hardware stack (built with --stack-auto).
#include "common.h"

__xdata unsigned int fibs[16];
__xdata unsigned int hanoiMoves;
__xdata unsigned char ackermann;

// Naive double recursion. Fib(15) = 610 fits in 16 bits.
unsigned int Fib(unsigned char n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

void Hanoi(unsigned char n, unsigned char from, unsigned char to, unsigned char via) {
  if (n == 0) return;
  Hanoi(n - 1, from, via, to);
  // Runs 2^n - 1 times, so Hanoi(7, ...) leaves 127.
  hanoiMoves++;
  Hanoi(n - 1, via, to, from);
}

unsigned char Ack(unsigned char m, unsigned char n) {
  if (m == 0) return n + 1;
  if (n == 0) return Ack(m - 1, 1);
  // Nesting is deep, and Ack(2, 3) = 2*3+3 = 9 fits in a byte.
  return Ack(m - 1, Ack(m, n - 1));
}

void main(void) {
  unsigned char i;
  for (i = 0; i < 16; i++) fibs[i] = Fib(i);
  Hanoi(7, 1, 3, 2);
  ackermann = Ack(2, 3);
  FINISH();
}
