/* blink-serial: the first program for a Talbrex 8051 chip. It greets over the serial port,
 * then blinks an LED on P1.0 and reports every blink, so both the pin and the serial line
 * show that the chip runs what was programmed. Built with sdcc (small model). */
#include <8051.h>

#define BLINKS 5

static void SerialInit(void) {
  SCON = 0x50;  /* mode 1: 8 data bits, receiver on */
  TMOD = 0x20;  /* timer 1, 8-bit auto-reload */
  TH1 = 0xFD;   /* 9600 baud from an 11.0592 MHz crystal */
  TL1 = 0xFD;
  TR1 = 1;
}

static void Put(char c) {
  SBUF = c;
  while (!TI) {
  }
  TI = 0;
}

static void Print(const char *s) {
  while (*s != 0) Put(*s++);
}

static void PrintNumber(unsigned char n) {
  if (n >= 10) Put('0' + n / 10);
  Put('0' + n % 10);
}

static void Pause(void) {
  unsigned int i;
  for (i = 0; i < 2000; ++i) {
  }
}

void main(void) {
  unsigned char n;
  SerialInit();
  Print("Hello from the Talbrex 8051!\r\n");
  for (n = 1; n <= BLINKS; ++n) {
    P1_0 = !P1_0;
    Print("blink ");
    PrintNumber(n);
    Print(P1_0 ? ": LED off\r\n" : ": LED on\r\n");
    Pause();
  }
  Print("done.\r\n");
  for (;;) {
  }
}
