// Timer modes 0-3 snapshotted at fixed points, and a serial transmit interrupt.
#include "common.h"

__xdata unsigned char snap[48];
volatile unsigned char sent;
unsigned char n;

void SerialIsr(void) __interrupt(4) {
  if (TI) {
    TI = 0;
    if (sent < 5) SBUF = 'a' + sent++;
  }
}

static void Snap(void) {
  snap[n++] = TL0;
  snap[n++] = TH0;
  snap[n++] = TL1;
  snap[n++] = TH1;
  snap[n++] = TCON;
}

static void Spin(unsigned char k) {
  while (k--) {
  }
}

void main(void) {
  TMOD = 0x00;  // both in mode 0
  TL0 = 0xF5;
  TH0 = 0xFF;
  TL1 = 0x1C;
  TH1 = 0x80;
  TR0 = 1;
  TR1 = 1;
  Spin(40);
  Snap();
  TMOD = 0x12;  // T0 mode 2, T1 mode 1
  TH0 = 0x9C;
  TF0 = 0;
  Spin(90);
  Snap();
  TMOD = 0x03;  // T0 split: TL0 on TR0, TH0 on TR1
  TF0 = 0;
  TF1 = 0;
  TL0 = 0xF0;
  TH0 = 0xE0;
  Spin(30);
  Snap();
  TR0 = 0;
  TR1 = 0;
  // Serial mode 1 from timer 1 in mode 2, transmit by interrupt.
  SCON = 0x40;
  PCON |= 0x80;
  TMOD = 0x20;
  TH1 = 0xF4;
  TL1 = 0xF4;
  TR1 = 1;
  ES = 1;
  EA = 1;
  SBUF = '>';
  while (sent < 5) {
  }
  while (!TI) {
  }
  EA = 0;
  TR1 = 0;
  Snap();
  FINISH();
}
