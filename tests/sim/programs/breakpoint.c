/* Sums 1..10, prints it on the serial port, programs one flash byte through the ISP unit,
   then calls done(sum): a breakpoint on done finds the sum in DPL, where sdcc passes it. */
#include <stdint.h>

__sfr __at(0x87) PCON;
__sfr __at(0x89) TMOD;
__sfr __at(0x8D) TH1;
__sfr __at(0x88) TCON;
__sfr __at(0x98) SCON;
__sfr __at(0x99) SBUF;
__sfr __at(0xE2) IFD;
__sfr __at(0xE3) IFADRH;
__sfr __at(0xE4) IFADRL;
__sfr __at(0xE5) IFMT;
__sfr __at(0xE6) SCMD;
__sfr __at(0xE7) ISPCR;

volatile uint8_t result;

static void Put(char c) {
  SBUF = c;
  while ((SCON & 0x02) == 0) {
  }
  SCON &= (uint8_t)~0x02;
}

void done(uint8_t sum) {
  result = sum;
  while (1) {
  }
}

void main(void) {
  uint8_t i, sum = 0;
  const char* text = "sum=";
  for (i = 1; i <= 10; ++i) sum += i;
  SCON = 0x50;
  TMOD = 0x20;
  TH1 = 0xFF;
  TCON = 0x40;
  while (*text) Put(*text++);
  Put('0' + sum / 10);
  Put('0' + sum % 10);
  Put('\n');
  ISPCR = 0x80;
  IFADRH = 0x30;
  IFADRL = 0x00;
  IFD = 0x5A;
  IFMT = 0x02;
  SCMD = 0x46;
  SCMD = 0xB9;
  ISPCR = 0;
  done(sum);
}
