// Timer 0 interrupt (mode 1, reloaded by software) counting ticks, with timer 1 in mode 2
// and external interrupt 0 triggered from the port latch.
#include "common.h"

volatile unsigned char ticks;
volatile unsigned char extHits;
volatile unsigned int background;
__xdata unsigned char tickLog[16];

void Timer0Isr(void) __interrupt(1) {
  TH0 = 0xFC;
  TL0 = 0x18;
  if (ticks < 16) tickLog[ticks] = (unsigned char)background;
  ticks++;
}

void Ext0Isr(void) __interrupt(0) { extHits++; }

void main(void) {
  TMOD = 0x21;
  TH0 = 0xFC;
  TL0 = 0x18;
  TH1 = 0x80;
  TL1 = 0x80;
  IT0 = 1;
  ET0 = 1;
  EX0 = 1;
  EA = 1;
  TR0 = 1;
  TR1 = 1;
  while (ticks < 20) {
    background++;
    if ((background & 0x3F) == 0) {
      P3_2 = 0;  // falling edge on INT0
      P3_2 = 1;
    }
  }
  EA = 0;
  TR0 = 0;
  TR1 = 0;
  FINISH();
}
