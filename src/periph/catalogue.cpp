/*
 * Builds the catalogue of register dialogs and the per-group menus that list them, all at compile
 * time. Each dialog's register list is split into tokens and parsed into Field records kept in one
 * flat array. Write-mask rules and the ISP tracking flag are attached by dialog id, and each
 * Dialog gets a span over its own slice of that array. A binding that does not parse, or a mask
 * rule that matches nothing, fails a static_assert and stops compilation. The public functions
 * look up dialogs by id and menu tables by group, and group 9 has a second, alternate table.
 */
#include "periph/catalogue.h"

#include <array>
#include <cstddef>
#include <utility>

namespace periph {
namespace {

// A dialog's registers in the catalogue's own notation, one "NAME BINDING" per register,
// comma-separated, so each line reads the way the register lists are published:
//   A8      family SFR shadow, written directly      D1L     live
//   A4/3    paged, page 3                            #44     indirect, auxiliary index 0x44
//   FA:EA   16-bit field, high:low, from the shadow  FA:EA/0 16-bit field on page 0
//   C3/0w   shadow read, written on page 0           D1/0r   read on page 0, written directly
//   F8/1!   paged, committed to page 0 and then to page 1
// The binding is parsed at compile time; a malformed one stops the build.
struct DialogSource {
  // Dialog id. DialogIndex and FindDialog search on it, and kMasks, kIspTracking and the menu
  // entries refer to dialogs by this number.
  uint16_t id;
  // Chip group, compared with MenuTable::group in MenuTableForGroup. Group 0 is used only by the
  // XRAM dialog 5025, which no table has as its group but which kMenu1, 2, 3, 6, 8, 9, 9A and 10
  // all list.
  uint8_t group;
  std::string_view caption;
  // May be empty, as for 5025. That yields no tokens, a count of 0 in Built::ranges, and a
  // zero-length span in the Dialog.
  std::string_view fields;
};

// Entry order here fixes the order of Dialogs() and of the slices in kBuilt.fields, and the entry
// count must equal kDialogCount. The same register name can bind differently from dialog to
// dialog: P6 is "C8/15" in 5028, "F8/1" in 5043 and "F8/1!" in 5063.
constexpr DialogSource kSources[] = {
    {5006, 8, "Interrupt",
     "IE A8, AUXIE AD, XICON C0, IP B8, IPH B7, AUXIP AE, AUXIPH AF, TCON 88"},
    {5007, 8, "I/O Ports",
     "P0 80, P0M0 93, P0M1 94, P1 90, P1M0 91, P1M1 92, P2 A0, P2M0 95, P2M1 96, P3 B0,"
     " P3M0 B1, P3M1 B2, P4 E8, P4M0 B3, P4M1 B4"},
    {5012, 8, "SPI",
     "SPCTL 85, SPSTAT 84, SPDAT 86"},
    {5014, 8, "A/D Converter",
     "ADCTL C5, ADCH C6, ADCL BE"},
    {5015, 8, "Timer/Counter",
     "TMOD 89, TCON 88, T2MOD C9, T2CON C8, RCAP2L CA, RCAP2H CB, TH0 8C, TL0 8A, TL1 8B,"
     " TH1 8D, TL2 CC, TH2 CD"},
    {5018, 8, "Programmable Counter Array (PCA)",
     "CCON D8, CMOD D9, CH F9, CL E9, CCAPM0 DA, CCAPM1 DB, CCAPM2 DC, CCAPM3 DD, CCAPM4 DE,"
     " CCAPM5 DF, CCAP0 FA:EA, CCAP1 FB:EB, CCAP2 FC:EC, CCAP3 FD:ED, CCAP4 FE:EE,"
     " CCAP5 FF:EF, PCAPWM0 F2, PCAPWM1 F3, PCAPWM2 F4, PCAPWM3 F5, PCAPWM4 F6, PCAPWM5 F7"},
    {5019, 8, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5022, 8, "Serial Port",
     "SCON 98, SBUF 99, SADDR A9, SADEN B9, S2CON AA, S2BRT BA, S2BUF 9A"},
    {5023, 8, "Others",
     "AUXR 8E, AUXR1 A2, AUXR2 A6, STRETCH 8F, PCON 87, PCON2 C7, EVRCR 97, WDTCR E1"},
    {5024, 8, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5025, 0, "XRAM", ""},  // the xdata-source choice: no register fields
    {5026, 10, "Interrupt",
     "IE A8, IP0H B7, IP0L B8, XICON C0, EIE1 AD, EIP1L AE, EIP1H AF, TCON 88"},
    {5027, 10, "A/D Converter",
     "ADCON C5, ADCV C6, ADCVL BE"},
    {5028, 10, "I/O Ports",
     "P0 80, P0M0 93, P0M1 94, P1 90, P1M0 91, P1M1 92, P2 A0, P2M0 95, P2M1 96, P3 B0,"
     " P3M0 B1, P3M1 B2, P4 E8, P4M0 B3, P4M1 B4, P5 F8, P5M0 B5, P5M1 B6, P6 C8/15"},
    {5029, 10, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5030, 10, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5031, 10, "Others",
     "AUXR0 8E, AUXR1 A2, AUXR2 A6, STRETCH 8F, PCON0 87, PCON1 97, PCON2 C7, WDTCR E1"},
    {5032, 10, "Programmable Counter Array (PCA)",
     "CCON D8, CMOD D9, CH F9, CL E9, CCAPM0 DA, CCAPM1 DB, CCAPM2 DC, CCAPM3 DD, CCAPM4 DE,"
     " CCAPM5 DF, CCAP0 FA:EA, CCAP1 FB:EB, CCAP2 FC:EC, CCAP3 FD:ED, CCAP4 FE:EE,"
     " CCAP5 FF:EF, PCAPWM0 F2, PCAPWM1 F3, PCAPWM2 F4, PCAPWM3 F5, PCAPWM4 F6, PCAPWM5 F7"},
    {5033, 10, "Serial Port",
     "SADDR A9, SCON0 98/0, SBUF0 99/0, SCFG 9A/0, SADEN B9, SCON1 98/1, SBUF1 99/1,"
     " S1BRT 9A/1"},
    {5034, 10, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5035, 10, "Timer/Counter",
     "TMOD 89, TCON 88, T2MOD C9, T2CON C8/0, RCAP2L CA, RCAP2H CB, TH0 8C, TL0 8A, TL1 8B,"
     " TH1 8D, TL2 CC, TH2 CD"},
    {5036, 9, "A/D Converter",
     "ADCON0 C4, ADCFG0 C3, ADCDH C6, ADCDL C5"},
    {5037, 9, "Interrupt",
     "IE A8, IP0H B7, IP0L B8, XICON C0, EIE1 AD, EIP1L AE, EIP1H AF, EIE2 A5, EIP2L A6,"
     " EIP2H A7, TCON 88"},
    {5038, 9, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5039, 9, "Keyboard Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5042, 9, "Others",
     "AUXR0 A1, AUXR1 A2, AUXR2 A3, STRETCH 8F, PCON0 87, PCON1 97, SFIE 8E, WDTCR E1,"
     " PCON2 #44, PCON3 #45, SPCON0 #48, IAPLB #03"},
    {5043, 9, "I/O Ports",
     "P0 80, P0M0 93, P1 90, P1M0 91, P1AIO 92, P2 A0, P2M0 95, P3 B0, P3M0 B1, P3M1 B2,"
     " P4 E8, P4M0 B3, PUCON0 B4/0, P5 F8/0, P5M0 B5/0, P6 F8/1, P6M0 B5/1, PUCON1 B4/1"},
    {5044, 9, "Programmable Counter Array (PCA)",
     "CCON D8, CMOD D9, CH F9, CL E9, CCAPM0 DA, CCAPM1 DB, CCAPM2 DC, CCAPM3 DD, CCAPM4 DE,"
     " CCAPM5 DF, CCAP0 FA:EA, CCAP1 FB:EB, CCAP2 FC:EC, CCAP3 FD:ED, CCAP4 FE:EE,"
     " CCAP5 FF:EF, PCAPWM0 F2, PCAPWM1 F3, PCAPWM2 F4, PCAPWM3 F5, PCAPWM4 F6, PCAPWM5 F7"},
    {5045, 9, "Serial Port",
     "SADDR A9, SADEN B9, S0CON 98/0, S0BUF 99/0, SCFG 9A/0, S1CON 98/1, S1BUF 99/1,"
     " S1BRT 9A/1"},
    {5046, 9, "SPI",
     "SPICON 85, SPISTAT 84, SPIDAT 86"},
    {5047, 9, "Timer/Counter",
     "TMOD 89, TCON 88, T2CON C8/0, T2MOD C9/0, RCAP2L CA/0, RCAP2H CB/0, TL2 CC/0, TH2 CD/0,"
     " T3CON C8/1, T3MOD C9/1, RCAP3L CA/1, RCAP3H CB/1, TL3 CC/1, TH3 CD/1, TH0 8C, TL0 8A,"
     " TL1 8B, TH1 8D"},
    {5048, 9, "TWSI",
     "SIADR D1, SIDAT D2, SISTA D3, SICON D4"},
    {5049, 9, "USB",
     "USBADR AB, USBDAT AA"},
    {5050, 9, "Clock",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40"},
    {5057, 6, "A/D Converter",
     "ADCON0 C4, ADCFG0 C3, ADCDH C6, ADCDL C5, ADCFG1 BB"},
    {5058, 6, "Clock",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41"},
    {5059, 6, "Interrupt",
     "TCON 88, IE A8, XICON C0, EIE1 AD, IP0H B7, IP0L B8, EIP1L AE, EIP1H AF, XICFG C1"},
    {5060, 6, "Others",
     "AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4, PCON0 87, PCON1 97, SFIE 8E, WDTCR E1,"
     " IAPLB #03, PCON2 #44, SPCON0 #48, DCON0 #4C"},
    {5061, 6, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5062, 6, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5063, 6, "I/O Ports",
     "P1 90, P1M0 91, P1AIO 92, P2 A0, P2M0 95, P3 B0, P3M0 B1, P3M1 B2, P4 E8, P4M0 B3,"
     " P6M0 B5, PUCON0 B4/0, P6 F8/1!, PUCON1 B4/1"},
    {5064, 6, "Programmable Counter Array (PCA)",
     "CCON D8, CMOD D9, CH F9, CL E9, CCAPM2 DC, CCAPM3 DD, CCAPM4 DE, CCAPM5 DF,"
     " CCAP2 FC:EC, CCAP3 FD:ED, CCAP4 FE:EE, CCAP5 FF:EF, PCAPWM2 F4, PCAPWM3 F5,"
     " PCAPWM4 F6, PCAPWM5 F7, CCAPM0 DA/0, CCAPM1 DB/0, PCAPWM0 F2/0, PCAPWM1 F3/0,"
     " CCAP0 FA:EA/0, CCAP1 FB:EB/0, CCAPM6 DA/1, CCAPM7 DB/1, PCAPWM6 F2/1, PCAPWM7 F3/1,"
     " CCAP6 FA:EA/1, CCAP7 FB:EB/1"},
    {5065, 6, "Serial Port",
     "SADDR A9, SADEN B9, S0CON 98/0, S0BUF 99/0, S0CFG 9C/0, S1CON 98/1, S1BUF 99/1,"
     " S1BRT 9A/1, S1BRC 9B/1, S1CFG 9C/1"},
    {5066, 6, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5067, 6, "Timer/Counter",
     "TMOD 89, TCON 88, T2CON C8, T2MOD C9, RCAP2L CA, RCAP2H CB, TL2 CC, TH2 CD, TH0 8C,"
     " TL0 8A, TL1 8B, TH1 8D"},
    {5068, 6, "TWSI",
     "SIADR D1/0, SIDAT D2/0, SISTA D3/0, SICON D4/0, SI1ADR D1/1, SI1DAT D2/1, SI1STA D3/1,"
     " SI1CON D4/1"},
    {5069, 1, "A/D Converter",
     "ADCFG1 BB/0w, ADCFG0 C3/0w, ADCON0 C4/0w, ADCDL C5/0w, ADCDH C6/0w, P1AIO 92/0,"
     " PxAIO1 94/0, PxAIO2 92/1"},
    {5070, 1, "Clock",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41, CKCON4 #42"},
    {5071, 1, "Interrupt",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, EIE2 A5,"
     " EIP2L A6, EIP2H A7, XICFG C1/0, XICFG1 C1/1"},
    {5072, 1, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5073, 1, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5074, 1, "I/O Ports",
     "P0 80, P1 90, P2 A0, P3 B0, P4 E8, P1M0 91, P3M0 B1, P3M1 B2, P0M0 93/0, P2M0 95/0,"
     " P4M0 B3/0, PUCON0 B4/0, P5M0 B5/0, P5 F8/0, PUCON1 B4/1, P6M0 B5/1, P6 F8/1,"
     " PDRVC0 B4/2, P7M0 B5/2, P7 F8/2, PDRVC1 B4/3"},
    {5075, 1, "TWSI",
     "SIADR D1/0, SIDAT D2/0, SISTA D3/0, SICON D4/0, SI1ADR D1/1, SI1DAT D2/1, SI1STA D3/1,"
     " SI1CON D4/1"},
    {5076, 1, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5077, 1, "Programmable Counter Array (PCA)",
     "PWMCR BC, PDTCR BD, PAOE F1, CLRL CE/0, CHRL CF/0, CCON D8/0, CMOD D9/0, CCAPM0 DA/0,"
     " CCAPM1 DB/0, CCAPM2 DC/0, CCAPM3 DD/0, CCAPM4 DE/0, CCAPM5 DF/0, CL E9/0, CCAP0L EA/0,"
     " CCAP1L EB/0, CCAP2L EC/0, CCAP3L ED/0, CCAP4L EE/0, CCAP5L EF/0, PCAPWM0 F2/0,"
     " PCAPWM1 F3/0, PCAPWM2 F4/0, PCAPWM3 F5/0, PCAPWM4 F6/0, PCAPWM5 F7/0, CH F9/0,"
     " CCAP0H FA/0, CCAP1H FB/0, CCAP2H FC/0, CCAP3H FD/0, CCAP4H FE/0, CCAP5H FF/0,"
     " CL1RL CE/1, CH1RL CF/1, C1CON D8/1, C1MOD D9/1, C1CAPM0 DA/1, C1CAPM1 DB/1,"
     " C1CAPM2 DC/1, C1CAPM3 DD/1, C1CAPM4 DE/1, C1CAPM5 DF/1, CL1 E9/1, C1CAP0L EA/1,"
     " C1CAP1L EB/1, C1CAP2L EC/1, C1CAP3L ED/1, C1CAP4L EE/1, C1CAP5L EF/1, C1PWM0 F2/1,"
     " C1PWM1 F3/1, C1PWM2 F4/1, C1PWM3 F5/1, C1PWM4 F6/1, C1PWM5 F7/1, CH1 F9/1,"
     " C1CAP0H FA/1, C1CAP1H FB/1, C1CAP2H FC/1, C1CAP3H FD/1, C1CAP4H FE/1, C1CAP5H FF/1"},
    {5078, 1, "Serial Port",
     "SADDR A9, SADEN B9, S0CON 98/0, S0BUF 99/0, S0CFG 9C/0, S1CON 98/1, S1BUF 99/1,"
     " S1BRT 9A/1, S1BRC 9B/1, S1CFG 9C/1, S1CFG1 9D/1, S1CFG2 9D/2, S2CON 98/3, S2BUF 99/3,"
     " S2BRT 9A/3, S2BRC 9B/3, S2CFG 9C/3, S2CFG2 9D/3, S3CON 98/4, S3BUF 99/4, S3BRT 9A/4,"
     " S3BRC 9B/4, S3CFG 9C/4, S3CFG2 9D/4"},
    {5079, 1, "Timer/Counter",
     "TMOD 89, TCON 88, TH0 8C, TL0 8A, TL1 8B, TH1 8D, T2CON C8/0, T2MOD C9/0, RCAP2L CA/0,"
     " RCAP2H CB/0, TL2 CC/0, TH2 CD/0, T3CON C8/1, T3MOD C9/1, RCAP3L CA/1, RCAP3H CB/1,"
     " TL3 CC/1, TH3 CD/1, T2MOD1 93/1, TREN0 95/1, TREN1 B3/1, T4CON C8/2, T4MOD C9/2,"
     " RCAP4L CA/2, RCAP4H CB/2, TL4 CC/2, TH4 CD/2, T3MOD1 93/2, TRLC0 95/2, TRLC1 B3/2,"
     " T4MOD1 93/3, TSPC0 95/3, TSPC1 B3/3"},
    {5080, 1, "Analog Comparator",
     "AC0CON 9E/0, AC0MOD 9F/0, AC1CON 9E/1, AC1MOD 9F/1, AC2CON 9E/2, AC2MOD 9F/2"},
    {5081, 1, "Others",
     "PCON0 87, PCON1 97, STRETCH 8F, BOREV 96, SFRPI AC, RTCCR BE, RTCTM B6, DATH BA,"
     " WDTCR E1, AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2,"
     " AUXR6 A4/3, AUXR7 A4/4, IAPLB #03, PCON2 #44, SPCON0 #48, DCON0 #4C"},
    {5082, 2, "Analog Comparator",
     "AC0CON 9EL, AC0MOD 9FL, PCON3 #45"},
    {5083, 2, "A/D Converter",
     "ADCON0 C4, ADCDL C5, ADCDH C6, ADCFG0 C3/0, ADCFG1 C3/1, ADCFG2 C3/2, ADCFG3 C3/3"},
    {5084, 2, "Clock",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41, CKCON4 #42"},
    {5085, 2, "Interrupt",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, XICFG C1/0,"
     " XICFG1 C1/1"},
    {5086, 2, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5087, 2, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5088, 2, "I/O Ports",
     "P1 90, P2 A0, P3 B0, P4 E8, P6 F8, P1M0 91, P3M0 B1, P3M1 B2, P1M1 92/0, P2M0 95/0,"
     " P4M0 B3/0, P2M1 92/1, P6M0 B5/1, P4M1 92/2, PDRVC0 B4/2, P6M1 92/3, PDRVC1 B4/3"},
    {5089, 2, "Programmable Counter Array (PCA)",
     "PAOE F1, CLRL CE, CHRL CF, CCON D8, CMOD D9, CCAPM0 DA, CCAPM1 DB, CCAPM2 DC,"
     " CCAPM3 DD, CCAPM4 DE, CCAPM5 DF, CL E9, CCAP0L EA, CCAP1L EB, CCAP2L EC, CCAP3L ED,"
     " CCAP4L EE, CCAP5L EF, PCAPWM0 F2, PCAPWM1 F3, PCAPWM2 F4, PCAPWM3 F5, PCAPWM4 F6,"
     " PCAPWM5 F7, CH F9, CCAP0H FA, CCAP1H FB, CCAP2H FC, CCAP3H FD, CCAP4H FE, CCAP5H FF"},
    {5090, 2, "Serial Port",
     "S0CON 98, S0BUF 99, SADDR A9, SADEN B9, S0CFG 9C"},
    {5091, 2, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5092, 2, "Timer/Counter",
     "TMOD 89, TCON 88, TH0 8C, TL0 8A, TL1 8B, TH1 8D, T2CON C8, T2MOD C9, RCAP2L CA,"
     " RCAP2H CB, TL2 CC, TH2 CD, T2MOD1 93/1, TREN0 95/1, TRLC0 95/2, TSPC0 95/3"},
    {5093, 2, "TWSI",
     "SIADR D1L, SIDAT D2L, SISTA D3L, SICON D4L"},
    {5094, 2, "Others",
     "PCON0 87, PCON1 97, XRPS 8F, BOREV 96, RTCTM B6, RTCCR BE, WDTCR E1, SFRPI AC,"
     " AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2, AUXR6 A4/3,"
     " AUXR7 A4/4, IAPLB #03, PCON2 #44, SPCON0 #48, DCON0 #4C"},
    {5097, 3, "Analog Comparator",
     "AC0CON 9E/0, AC0MOD 9F/0, AC1CON 9E/1, AC1MOD 9F/1"},
    {5098, 3, "A/D Converter",
     "ADCON0 C4/0, ADCDL C5/0, ADCDH C6/0, ADCFG0 C3/0w, ADCFG1 C3/1, ADCFG2 C3/2,"
     " ADCFG3 C3/3, ADCFG4 C3/4"},
    {5099, 3, "Clock",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41, CKCON4 #42"},
    {5100, 3, "Interrupt",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, EIE2 A5,"
     " EIP2L A6, EIP2H A7, XICFG C1/0, XICFG1 C1/1, XICFG2 C1/2"},
    {5101, 3, "ISP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6"},
    {5102, 3, "Keypad Interrupt",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5103, 3, "I/O Ports",
     "P0 80, P1 90, P2 A0, P3 B0, P4 E8, P6 F8, P1M0 91, P3M0 B1, P3M1 B2, P1M1 92/0,"
     " P0M0 93/0, P2M0 95/0, P4M0 B3/0, P2M1 92/1, P6M0 B5/1, P4M1 92/2, PDRVC0 B4/2,"
     " P6M1 92/3, PDRVC1 B4/3, P0M1 92/4"},
    {5104, 3, "Programmable Counter Array (PCA)",
     "CCON D8, CMOD D9, CH F9, CL E9, PAOE F1, CHRL CF, CLRL CE, CCAP2H FC, CCAP3H FD,"
     " CCAP4H FE, CCAP5H FF, CCAP2L EC, CCAP3L ED, CCAP4L EE, CCAP5L EF, CCAPM2 DC,"
     " CCAPM3 DD, CCAPM4 DE, CCAPM5 DF, PCAPWM2 F4, PCAPWM3 F5, PCAPWM4 F6, PCAPWM5 F7,"
     " PWMCR BC/0, CCAPM0 DA/0, CCAPM1 DB/0, CCAP0L EA/0, CCAP1L EB/0, PCAPWM0 F2/0,"
     " PCAPWM1 F3/0, CCAP0H FA/0, CCAP1H FB/0, PDTCRA BC/1, CCAPM6 DA/1, CCAPM7 DB/1,"
     " CCAP6L EA/1, CCAP7L EB/1, PCAPWM6 F2/1, PCAPWM7 F3/1, CCAP6H FA/1, CCAP7H FB/1"},
    {5105, 3, "Serial Port",
     "SADDR A9, SADEN B9, S0CON 98/0, S0BUF 99/0, S0BRT 9A/0, S0BRC 9B/0, S0CFG 9C/0,"
     " S0CFG1 9D/0, S1CON 98/1, S1BUF 99/1, S1BRT 9A/1, S1BRC 9B/1, S1CFG 9C/1"},
    {5106, 3, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5107, 3, "Timer/Counter",
     "TMOD 89, TCON 88, TH0 8C, TL0 8A, TL1 8B, TH1 8D, T2CON C8/0, T2MOD C9/0, RCAP2L CA/0,"
     " RCAP2H CB/0, TL2 CC/0, TH2 CD/0, T3CON C8/1, T3MOD C9/1, RCAP3L CA/1, RCAP3H CB/1,"
     " TL3 CC/1, TH3 CD/1, T2MOD1 93/1, TREN0 95/1, T3MOD1 93/2, TRLC0 95/2, TSPC0 95/3"},
    {5108, 3, "TWI",
     "SIADR D1L, SIDAT D2L, SISTA D3L, SICON D4L"},
    {5109, 3, "Others",
     "PCON0 87, PCON1 97, XRPS 8F, BOREV 96, WDTCR E1, SFRPI AC, CRC0DA B6, AUXR0 A1,"
     " AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2, AUXR6 A4/3, AUXR7 A4/4,"
     " AUXR8 A4/5, AUXR9 A4/6, IAPLB #03, PCON2 #44, PCON3 #45, SPCON0 #48, DCON0 #4C,"
     " RTCCR #54, RTCTM #55"},
    {5110, 3, "Output signal Break & Modulator",
     "BM0CR BC/2, BM0SE BC/3, BM0LCR BC/4, BM0HCR BC/5, BM1CR BC/6, BM1SE BC/7, BM1LCR BC/8,"
     " BM1HCR BC/9"},
    {5111, 5, "DMA",
     "DMACR0 94/0, DMACG0 94/8, DMADS0 94/9, T5CON C8/3, TL5 CC/3, TH5 CD/3, TLR5 CA/3,"
     " THR5 CB/3, T6CON C8/4, TL6 CC/4, TH6 CD/4, TLR6 CA/4, THR6 CB/4"},
    {5112, 5, "SysClk",
     "CKCON0 C7, CKCON2 #40, CKCON3 #41, CKCON5 #43"},
    {5113, 5, "WDT",
     "WDTCR E1, PCON1 97, CKCON3 #41"},
    {5114, 5, "RTC",
     "RTCCR BE, RTCTM B6, PCON1 97, CKCON4 #42"},
    {5115, 5, "SysPWR",
     "PCON0 87, PCON1 97, PCON2 #44, PCON3 #45"},
    {5116, 5, "GPIO",
     "P1 90, P1M0 91, P1M1 92/0, P2 A0, P2M0 95/0, P2M1 92/1, P3 B0, P3M0 B1, P3M1 B2, P4 E8,"
     " P4M0 B3/0, P4M1 92/2, P6 F8, P6M0 B5/1, P6M1 92/3, PDRVC0 B4/2, PDRVC1 B4/3,"
     " P3FDC 92/7, P1FDC 92/8, P2FDC 92/9, P4FDC 92/10"},
    {5117, 5, "INT",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, XICFG C1/0,"
     " XICFG1 C1/1, EIE2 A5, EIP2L A6, EIP2H A7, PCON1 97, DMACG0 94/8"},
    {5118, 5, "Timers",
     "TCON 88, TMOD 89, TL0 8A, TH0 8C, TL1 8B, TH1 8D, T2CON C8/0, T2MOD C9/0, T2MOD1 93/1,"
     " TL2 CC/0, TH2 CD/0, RCAP2L CA/0, RCAP2H CB/0, T3CON C8/1, T3MOD C9/1, T3MOD1 93/2,"
     " TL3 CC/1, TH3 CD/1, RCAP3L CA/1, RCAP3H CB/1, TREN0 95/1, TRLC0 95/2, TSPC0 95/3"},
    {5119, 5, "PCA0",
     "CCON D8, CMOD D9, CH F9, CL E9, CHRL CF, CLRL CE, CCAPM0 DA/0, CCAP0H FA/0,"
     " CCAP0L EA/0, PCAPWM0 F2/0, CCAPM1 DB/0, CCAP1H FB/0, CCAP1L EB/0, PCAPWM1 F3/0,"
     " CCAPM2 DC, CCAP2H FC, CCAP2L EC, PCAPWM2 F4, CCAPM3 DD, CCAP3H FD, CCAP3L ED,"
     " PCAPWM3 F5, CCAPM4 DE, CCAP4H FE, CCAP4L EE, PCAPWM4 F6, CCAPM5 DF, CCAP5H FF,"
     " CCAP5L EF, PCAPWM5 F7, PAOE F1, PDTCRA BC/1, PWMCR BC/0, CCAPM6 DA/1, CCAP6H FA/1,"
     " CCAP6L EA/1, PCAPWM6 F2/1, CCAPM7 DB/1, CCAP7H FB/1, CCAP7L EB/1, PCAPWM7 F3/1"},
    {5120, 5, "UART0",
     "S0CON 98/0, S0BUF 99/0, SADDR A9, SADEN B9, S0CFG 9C/0, S0CFG1 9D/0, S0BRT 9A/0,"
     " S0BRC 9B/0, S0CR1 B9"},
    {5121, 5, "UART1",
     "S1CON 98/1, S1BUF 99/1, S1CFG 9C/1, S1BRT 9A/1, S1BRC 9B/1"},
    {5122, 5, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5123, 5, "TWI0",
     "SIADR D1, SIDAT D2, SISTA D3, SICON D4"},
    {5124, 5, "KBI",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5125, 5, "GPL",
     "BOREV 96, CRC0DA BD, AUXR1 A2"},
    {5126, 5, "ADC",
     "ADCON0 C4, ADCDH C6, ADCDL C5, ADCFG0 C3/0, ADCFG1 C3/1, ADCFG2 C3/2, ADCFG3 C3/3,"
     " ADCFG4 C3/4, ADCFG5 C3/5, ADCFG11 C3/11, ADCFG12 C3/12, ADCFG13 C3/13, ADCFG14 C3/14"},
    {5127, 5, "ISP_IAP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6, IAPLB #03"},
    {5128, 5, "Other",
     "SFRPI AC, AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2, AUXR6 A4/3,"
     " AUXR7 A4/4, AUXR8 A4/5, AUXR9 A4/6, AUXR10 A4/7, AUXR11 A4/8, DCON0 #4C, SPCON0 #48"},
    {5129, 5, "XRAM",
     "AUXR1 A2, XRPS 8F"},
    {5130, 4, "XRAM",
     "AUXR1 A2, XRPS 8F, EMBTC B5/3"},
    {5131, 4, "DMA",
     "DMACR0 94/0, DMACG0 94/8, DMADS0 94/9, T5CON C8/3, TL5 CC/3, TH5 CD/3, TLR5 CA/3,"
     " THR5 CB/3, T6CON C8/4, TL6 CC/4, TH6 CD/4, TLR6 CA/4, THR6 CB/4"},
    {5132, 4, "SysClk",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41, CKCON5 #43"},
    {5133, 4, "WDT",
     "WDTCR E1, PCON1 97, CKCON3 #41"},
    {5134, 4, "RTC",
     "RTCCR BE, RTCTM B6, PCON1 97, CKCON4 #42"},
    {5135, 4, "SysPWR",
     "PCON0 87, PCON1 97, PCON2 #44, PCON3 #45"},
    {5136, 4, "GPIO",
     "P0 80, P0M0 93/0, P0M1 92/4, P0FDC 92/11, P1 90, P1M0 91, P1M1 92/0, P1FDC 92/8, P2 A0,"
     " P2M0 95/0, P2M1 92/1, P2FDC 92/9, P3 B0, P3M0 B1, P3M1 B2, P3FDC 92/7, P4 E8,"
     " P4M0 B3/0, P4M1 92/2, P4FDC 92/10, P5 F8/0, P5M0 B5/0, P5M1 92/5, P5FDC 92/13,"
     " P6 F8/1, P6M0 B5/1, P6M1 92/3, P6FDC 92/12, P7 F8/2, P7M0 B5/2, P7M1 92/6,"
     " P7FDC 92/14, PDRVC0 B4/2, PDRVC1 B4/3"},
    {5137, 4, "INT",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, XICFG C1/0,"
     " XICFG1 C1/1, EIE2 A5, EIP2L A6, EIP2H A7, PCON1 97, DMACG0 94/8, SPHB #53"},
    {5138, 4, "Timers",
     "TCON 88, TMOD 89, TL0 8A, TH0 8C, TL1 8B, TH1 8D, T2CON C8/0, T2MOD C9/0, T2MOD1 93/1,"
     " TL2 CC/0, TH2 CD/0, RCAP2L CA/0, RCAP2H CB/0, T3CON C8/1, T3MOD C9/1, T3MOD1 93/2,"
     " TL3 CC/1, TH3 CD/1, RCAP3L CA/1, RCAP3H CB/1, T4CON C8/2, T4MOD C9/2, T4MOD1 93/3,"
     " TL4 CC/2, TH4 CD/2, RCAP4L CA/2, RCAP4H CB/2, TREN0 95/1, TRLC0 95/2, TSPC0 95/3"},
    {5139, 4, "PCA0",
     "CCON D8, CMOD D9, CH F9, CL E9, CHRL CF, CLRL CE, CCAPM0 DA/0, CCAP0H FA/0,"
     " CCAP0L EA/0, PCAPWM0 F2/0, CCAPM1 DB/0, CCAP1H FB/0, CCAP1L EB/0, PCAPWM1 F3/0,"
     " CCAPM2 DC, CCAP2H FC, CCAP2L EC, PCAPWM2 F4, CCAPM3 DD, CCAP3H FD, CCAP3L ED,"
     " PCAPWM3 F5, CCAPM4 DE, CCAP4H FE, CCAP4L EE, PCAPWM4 F6, CCAPM5 DF, CCAP5H FF,"
     " CCAP5L EF, PCAPWM5 F7, PAOE F1, PDTCRA BC/1, PWMCR BC/0, CCAPM6 DA/1, CCAP6H FA/1,"
     " CCAP6L EA/1, PCAPWM6 F2/1, CCAPM7 DB/1, CCAP7H FB/1, CCAP7L EB/1, PCAPWM7 F3/1"},
    {5140, 4, "UART0",
     "S0CON 98/0, S0BUF 99/0, SADDR A9, SADEN B9, S0CFG 9C/0, S0CFG1 9D/0, S0BRT 9A/0,"
     " S0BRC 9B/0, S0CR1 B9"},
    {5141, 4, "UART1",
     "S1CON 98/1, S1BUF 99/1, S1CFG 9C/1, S1BRT 9A/1, S1BRC 9B/1"},
    {5142, 4, "UART2",
     "S2CON 98/3, S2BUF 99/3, S2CFG 9C/3, S2BRT 9A/3, S2BRC 9B/3"},
    {5143, 4, "UART3",
     "S3CON 98/4, S3BUF 99/4, S3CFG 9C/4, S3BRT 9A/4, S3BRC 9B/4"},
    {5144, 4, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5145, 4, "TWI0",
     "SIADR D1/0r, SIDAT D2/0r, SISTA D3/0r, SICON D4/0r, SIA2 D1/2, SIA2M D2/2"},
    {5146, 4, "TWI1",
     "SI1ADR D1/1, SI1DAT D2/1, SI1STA D3/1, SI1CON D4/1, SI1A2 D1/3, SI1A2M D2/3"},
    {5147, 4, "KBI",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5148, 4, "GPL",
     "BOREV 96, CRC0DA BD, AUXR1 A2"},
    {5149, 4, "OBM",
     "BM0CR BC/2, BM0SE BC/3, BM0LCR BC/4, BM0HCR BC/5, BM1CR BC/6, BM1SE BC/7, BM1LCR BC/8,"
     " BM1HCR BC/9"},
    {5150, 4, "ADC",
     "ADCON0 C4, ADCDH C6, ADCDL C5, ADCFG0 C3/0, ADCFG1 C3/1, ADCFG2 C3/2, ADCFG3 C3/3,"
     " ADCFG4 C3/4, ADCFG5 C3/5, ADCFG6 C3/6, ADCFG11 C3/11, ADCFG12 C3/12, ADCFG13 C3/13,"
     " ADCFG14 C3/14"},
    {5151, 4, "ISP_IAP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6, IAPLB #03"},
    {5152, 4, "ACMP0",
     "AC0CON 9E/0, AC0MOD 9F/0, AUXR4 A4/1, AUXR10 A4/7"},
    {5153, 4, "ACMP1",
     "AC1CON 9E/1, AC1MOD 9F/1, AUXR4 A4/1, AUXR10 A4/7"},
    {5154, 4, "ACMP2",
     "AC2CON 9E/2, AC2MOD 9F/2, AUXR14 A4/11"},
    {5155, 4, "Other",
     "SFRPI AC, AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2, AUXR6 A4/3,"
     " AUXR7 A4/4, AUXR8 A4/5, AUXR9 A4/6, AUXR10 A4/7, AUXR11 A4/8, AUXR12 A4/9,"
     " AUXR13 A4/10, AUXR14 A4/11, AUXR15 A4/12, DCON0 #4C, SPCON0 #48"},
    {5156, 7, "XRAM",
     "AUXR1 A2, XRPS 8F"},
    {5157, 7, "SysClk",
     "CKCON0 C7, CKCON1 BF, CKCON2 #40, CKCON3 #41"},
    {5158, 7, "WDT",
     "WDTCR E1, PCON1 97, CKCON3 #41"},
    {5159, 7, "RTC",
     "RTCCR BE, RTCTM B6, PCON1 97, CKCON4 #42"},
    {5160, 7, "SysPWR",
     "PCON0 87, PCON1 97, PCON2 #44, PCON3 #45"},
    {5161, 7, "GPIO",
     "P1 90, P1M0 91, P1M1 92/0, P2 A0, P2M0 95/0, P2M1 92/1, P3 B0, P3M0 B1, P3M1 B2, P4 E8,"
     " P4M0 B3/0, P4M1 92/2, P6 F8, P6M0 B5/1, P6M1 92/3, PDRVC0 B4/2, PDRVC1 B4/3"},
    {5162, 7, "INT",
     "IE A8, XICON C0, IP0L B8, IP0H B7, SFIE 8E, EIE1 AD, EIP1L AE, EIP1H AF, XICFG C1/0,"
     " XICFG1 C1/1"},
    {5163, 7, "Timers",
     "TCON 88, TMOD 89, TL0 8A, TH0 8C, TL1 8B, TH1 8D, T2CON C8/0, T2MOD C9/0, T2MOD1 93/1,"
     " TL2 CC/0, TH2 CD/0, RCAP2L CA/0, RCAP2H CB/0, TREN0 95/1, TRLC0 95/2, TSPC0 95/3"},
    {5164, 7, "PCA0",
     "CCON D8, CMOD D9, CH F9, CL E9, CHRL CF, CLRL CE, CCAPM0 DA/0, CCAP0H FA/0,"
     " CCAP0L EA/0, PCAPWM0 F2/0, CCAPM1 DB/0, CCAP1H FB/0, CCAP1L EB/0, PCAPWM1 F3/0,"
     " CCAPM2 DC, CCAP2H FC, CCAP2L EC, PCAPWM2 F4, CCAPM3 DD, CCAP3H FD, CCAP3L ED,"
     " PCAPWM3 F5, CCAPM4 DE, CCAP4H FE, CCAP4L EE, PCAPWM4 F6, CCAPM5 DF, CCAP5H FF,"
     " CCAP5L EF, PCAPWM5 F7, PAOE F1, PDTCRA BC/1, PWMCR BC/0"},
    {5165, 7, "UART0",
     "S0CON 98/0, S0BUF 99/0, SADDR A9, SADEN B9, S0CFG 9C/0, S0CFG1 9D/0, S0BRT 9A/0,"
     " S0BRC 9B/0, S0CR1 B9"},
    {5166, 7, "SPI",
     "SPCON 85, SPSTAT 84, SPDAT 86"},
    {5167, 7, "TWI0",
     "SIADR D1, SIDAT D2, SISTA D3, SICON D4"},
    {5168, 7, "KBI",
     "KBPATN D5, KBMASK D7, KBCON D6"},
    {5169, 7, "GPL",
     "BOREV 96, CRC0DA BD, AUXR1 A2"},
    {5170, 7, "OBM",
     "BM0CR BC/2, BM0SE BC/3, BM0LCR BC/4, BM0HCR BC/5, BM1CR BC/6, BM1SE BC/7, BM1LCR BC/8,"
     " BM1HCR BC/9"},
    {5171, 7, "ADC",
     "ADCON0 C4, ADCDH C6, ADCDL C5, ADCFG0 C3/0, ADCFG1 C3/1, ADCFG2 C3/2, ADCFG3 C3/3,"
     " ADCFG4 C3/4, ADCFG11 C3/11, ADCFG12 C3/12, ADCFG13 C3/13, ADCFG14 C3/14"},
    {5172, 7, "ISP_IAP",
     "ISPCR E7, IFMT E5, IFD E2, IFADRH E3, IFADRL E4, SCMD E6, IAPLB #03"},
    {5173, 7, "ACMP0",
     "AC0CON 9E/0, AC0MOD 9F/0, AUXR4 A4/1, PCON3 #45"},
    {5174, 7, "Other",
     "PCON0 87, PCON1 97, XRPS 8F, BOREV 96, RTCTM B6, RTCCR BE, WDTCR E1, SFRPI AC,"
     " AUXR0 A1, AUXR1 A2, AUXR2 A3, AUXR3 A4/0, AUXR4 A4/1, AUXR5 A4/2, AUXR6 A4/3,"
     " AUXR7 A4/4, AUXR8 A4/5, AUXR9 A4/6, AUXR10 A4/7, IAPLB #03, PCON2 #44, PCON3 #45,"
     " SPCON0 #48, DCON0 #4C"},
};

// Attaches a write mask to one register of one dialog, matched by dialog id and exact,
// case-sensitive field name. Build copies kind and bits into the matching Field's mask and
// maskBits and counts every match.
struct MaskRule {
  uint16_t dialog;
  std::string_view field;
  WriteMask kind;
  // Stored unchanged in Field::maskBits. Both kBit0ToBit1 rules carry 0xFD.
  uint8_t bits;
};

// Registers whose reserved bits the chips must not see set, or whose bit 1 mirrors bit 0.
constexpr MaskRule kMasks[] = {
    {5073, "KBCON", WriteMask::kAnd, 0xC3},
    {5087, "KBCON", WriteMask::kAnd, 0xC3},
    {5102, "KBCON", WriteMask::kAnd, 0xE3},
    {5081, "AUXR2", WriteMask::kAnd, 0xCF},
    {5094, "AUXR2", WriteMask::kAnd, 0xCF},
    {5109, "AUXR2", WriteMask::kAnd, 0xCF},
    {5174, "AUXR2", WriteMask::kAnd, 0xCF},
    {5042, "IAPLB", WriteMask::kAnd, 0xFE},
    {5060, "IAPLB", WriteMask::kAnd, 0xFE},
    {5081, "IAPLB", WriteMask::kAnd, 0xFE},
    {5094, "IAPLB", WriteMask::kAnd, 0xFE},
    {5109, "IAPLB", WriteMask::kAnd, 0xFE},
    {5174, "IAPLB", WriteMask::kAnd, 0xFE},
    {5031, "AUXR1", WriteMask::kBit0ToBit1, 0xFD},
    {5042, "AUXR1", WriteMask::kBit0ToBit1, 0xFD},
    {5174, "AUXR8", WriteMask::kAnd, 0xEF},
    {5174, "AUXR10", WriteMask::kAnd, 0x3F},
    {5079, "T4MOD1", WriteMask::kAnd, 0xF7},
};

// ISP dialogs whose SCMD commits follow the command in flight; the other ISP dialogs write
// SCMD without touching the pending flag.
constexpr uint16_t kIspTracking[] = {5038, 5061, 5072, 5086, 5101};

// Accepts only 0-9 and upper-case A-F. A binding written in lower case, such as "a8", therefore
// fails to parse and stops the build.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two upper-case hex digits at `at`, or -1.
constexpr int HexByte(std::string_view s, size_t at) {
  // Checks the bounds before indexing, so s[at + 1] is never read past the end. For example,
  // HexByte("8", 0) returns -1.
  if (at + 2 > s.size()) return -1;
  const int hi = HexDigit(s[at]);
  const int lo = HexDigit(s[at + 1]);
  // Example: "A8" gives 10 * 16 + 8 = 168, which is 0xA8.
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Splits the token at its first space into name and binding, then reads the binding left to right.
// The binding is either the '#XX' indirect form, or a direct address with an optional ':low' half,
// followed by an optional 'L' or a '/page' with at most one suffix character. Any unexpected
// leftover gives nullopt, which Build turns into a failed static_assert. Members not set here keep
// Field's defaults, and a bare address such as "A8" relies on that.
constexpr std::optional<Field> ParseField(std::string_view token) {
  const size_t space = token.find(' ');
  // Rejects a token with no space, and one that starts with a space, which is what ForEachToken
  // produces from ",  " with two spaces. In "P0 80" the space is at index 2.
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  Field f;
  f.name = token.substr(0, space);
  std::string_view b = token.substr(space + 1);
  // The indirect form is exactly '#' plus two hex digits, with no page or suffix after them. The
  // address member then holds the index: "#44" stores 0x44.
  if (!b.empty() && b[0] == '#') {
    const int index = HexByte(b, 1);
    if (index < 0 || b.size() != 3) return std::nullopt;
    f.access = Access::kIndirect;
    f.address = uint8_t(index);
    return f;
  }
  const int address = HexByte(b, 0);
  // Direct addresses must be 0x80 or higher. Malformed hex returns -1, which also fails this test,
  // so "7F" and "G8" are both rejected.
  if (address < 0x80) return std::nullopt;
  f.address = uint8_t(address);
  // HexByte has already confirmed that at least two characters are present, so removing them is in
  // bounds.
  b.remove_prefix(2);
  // A ':' introduces the low-byte address of a 16-bit field, which must also be 0x80 or higher.
  // "FA:EA" sets address 0xFA and lowAddress 0xEA, leaving "" or "/0" to parse.
  if (!b.empty() && b[0] == ':') {
    const int low = HexByte(b, 1);
    if (low < 0x80) return std::nullopt;
    f.lowAddress = uint8_t(low);
    b.remove_prefix(3);
  }
  // A bare address, or a bare high:low pair, returns with Field's default access and page.
  if (b.empty()) return f;
  // 'L' is accepted only as the entire remainder and only when Wide() is false, so "FA:EAL" is
  // rejected.
  if (b == "L" && !f.Wide()) {
    f.access = Access::kLive;
    return f;
  }
  // Any other remainder must be a page: a '/' followed by decimal digits.
  if (b[0] != '/') return std::nullopt;
  b.remove_prefix(1);
  int page = 0;
  size_t digits = 0;
  // Digits are read as decimal, not hex, so "C3/11" means page 11 and "C3/B" is rejected.
  while (digits < b.size() && b[digits] >= '0' && b[digits] <= '9') {
    page = page * 10 + (b[digits] - '0');
    ++digits;
  }
  // Pages run from 0 to 15. "/16" fails here, and so does "/w", because it has no digits.
  if (digits == 0 || page > 15) return std::nullopt;
  f.page = uint8_t(page);
  b.remove_prefix(digits);
  // The single character left after the page selects the access. The 'w', 'r' and '!' suffixes are
  // each refused when Wide() is true, so a 16-bit field can only be plain paged, as in "CCAP0
  // FA:EA/0".
  if (b.empty()) {
    f.access = Access::kPaged;
  } else if (b == "w" && !f.Wide()) {
    f.access = Access::kShadowPagedWrite;
  } else if (b == "r" && !f.Wide()) {
    f.access = Access::kPagedReadDirect;
  } else if (b == "!" && !f.Wide()) {
    f.access = Access::kPaged;
    f.alsoPage0 = true;
  } else {
    // Reached by any longer or unknown suffix, such as "/0wr" or "/0x".
    return std::nullopt;
  }
  return f;
}

// Calls visit once for each ", "-separated token, in order, and not at all for an empty list. Only
// a comma followed by a space splits, so "P0 80,P1 90" arrives as one token, which ParseField
// rejects at the ','. A trailing ", " leaves an empty remainder, and the loop ends without
// visiting it.
template <typename Visit>
constexpr void ForEachToken(std::string_view list, Visit visit) {
  while (!list.empty()) {
    const size_t comma = list.find(", ");
    // substr with npos takes the rest of the list, so the last token needs no terminator.
    visit(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 2);
  }
}

// Counts tokens with the same tokenizer that Build uses, including tokens that later fail to
// parse. The array size therefore matches the number of slots Build can fill.
constexpr size_t CountFields() {
  size_t n = 0;
  for (const DialogSource& d : kSources) ForEachToken(d.fields, [&](std::string_view) { ++n; });
  return n;
}

// Sizes Built::fields. Because this count and Build's writes both come from ForEachToken over the
// same strings, next never goes beyond this value.
constexpr size_t kFieldCount = CountFields();
constexpr size_t kSourceCount = std::size(kSources);
// Ties the length of kSources to kDialogCount, so adding or removing an entry also requires
// changing that constant.
static_assert(kSourceCount == kDialogCount);

// Result of the compile-time pass. All parsed fields sit in kSources order in one array, with one
// (first, count) slice per source. parsed and masksApplied exist only to feed the static_asserts
// after kBuilt.
struct Built {
  std::array<Field, kFieldCount> fields{};
  // A dialog with an empty list gets count 0, and its first equals the first of the next dialog.
  std::array<std::pair<size_t, size_t>, kSourceCount> ranges{};  // first, count
  bool parsed = true;
  size_t masksApplied = 0;
};

// Walks kSources in order, appends each parsed Field at next, and records where each dialog's run
// starts and how long it is. For example, 5012 "SPCTL 85, SPSTAT 84, SPDAT 86" fills three
// consecutive slots with count 3. A failed parse clears parsed and takes no slot, and the
// static_assert on parsed then rejects the build.
constexpr Built Build() {
  Built b;
  size_t next = 0;
  for (size_t i = 0; i < kSourceCount; ++i) {
    const DialogSource& d = kSources[i];
    b.ranges[i].first = next;
    ForEachToken(d.fields, [&](std::string_view token) {
      std::optional<Field> f = ParseField(token);
      if (!f) {
        b.parsed = false;
        return;
      }
      // Every rule is tested against every field. If two rules name the same dialog and field, the
      // later rule's kind and bits win and both are counted. A name that appears twice in one
      // dialog would make a rule count twice.
      for (const MaskRule& m : kMasks) {
        if (m.dialog == d.id && m.field == f->name) {
          f->mask = m.kind;
          f->maskBits = m.bits;
          ++b.masksApplied;
        }
      }
      b.fields[next++] = *f;
    });
    // The count is the number of slots this dialog added, so it stays correct even when a token
    // failed and took no slot.
    b.ranges[i].second = next - b.ranges[i].first;
  }
  return b;
}

// Evaluated during compilation. kBuilt has static storage, so the spans that MakeDialogs builds
// over its array stay valid for the whole run.
constexpr Built kBuilt = Build();
static_assert(kBuilt.parsed, "a register binding does not parse");
// The counts match only when the matches add up to the number of rules. A misspelt field name or
// wrong dialog id in kMasks leaves the count short and fails here.
static_assert(kBuilt.masksApplied == std::size(kMasks), "a write mask names no field");

// Linear search over kIspTracking. It is true for 5038, 5061, 5072, 5086 and 5101 (groups 9, 6, 1,
// 2 and 3), and false for the ISP dialogs of groups 8, 10, 5, 4 and 7.
constexpr bool TracksIsp(uint16_t id) {
  for (uint16_t t : kIspTracking) {
    if (t == id) return true;
  }
  return false;
}

// Builds one Dialog per kSources entry at the same index, from its id, group, caption, its slice
// of kBuilt.fields and its ISP tracking flag. As a result, Dialogs()[i] always describes
// kSources[i].
constexpr std::array<Dialog, kSourceCount> MakeDialogs() {
  std::array<Dialog, kSourceCount> out{};
  for (size_t i = 0; i < kSourceCount; ++i) {
    const auto [first, count] = kBuilt.ranges[i];
    out[i] = Dialog{kSources[i].id, kSources[i].group, kSources[i].caption,
                    std::span<const Field>(kBuilt.fields.data() + first, count),
                    TracksIsp(kSources[i].id)};
  }
  return out;
}

constexpr std::array<Dialog, kSourceCount> kDialogs = MakeDialogs();

// Group 1 menu. Each entry pairs a label with a dialog id, and every id apart from the shared 5025
// belongs to a group-1 dialog. The entry order here, not kSources order, sets the menu order.
constexpr MenuItem kMenu1[] = {
    {"I/O &Ports", 5074},
    {"&Interrupt", 5071},
    {"&Timer", 5079},
    {"&Serial Port", 5078},
    {"&A/D Converter", 5069},
    {"&Keypad Interrupt", 5073},
    {"SPI", 5076},
    {"P&CA", 5077},
    {"&XRAM", 5025},
    {"&Others", 5081},
    {"ISP", 5072},
    {"TWSI", 5075},
    {"Clock", 5070},
    {"Analog Comparator", 5080},
};
// Group 2 menu: the same labels and order as kMenu1, pointing at the 5082 to 5094 dialogs.
constexpr MenuItem kMenu2[] = {
    {"I/O &Ports", 5088},
    {"&Interrupt", 5085},
    {"&Timer", 5092},
    {"&Serial Port", 5090},
    {"&A/D Converter", 5083},
    {"&Keypad Interrupt", 5087},
    {"SPI", 5091},
    {"P&CA", 5089},
    {"&XRAM", 5025},
    {"&Others", 5094},
    {"ISP", 5086},
    {"TWSI", 5093},
    {"Clock", 5084},
    {"Analog Comparator", 5082},
};
// Group 3 menu. It adds an OBM entry for 5110 and uses the label TWI, which matches the caption of
// 5108.
constexpr MenuItem kMenu3[] = {
    {"I/O &Ports", 5103},
    {"&Interrupt", 5100},
    {"&Timer", 5107},
    {"&Serial Port", 5105},
    {"&A/D Converter", 5098},
    {"&Keypad Interrupt", 5102},
    {"SPI", 5106},
    {"P&CA", 5104},
    {"&XRAM", 5025},
    {"&Others", 5109},
    {"ISP", 5101},
    {"TWI", 5108},
    {"Clock", 5099},
    {"Analog Comparator", 5097},
    {"OBM", 5110},
};
// Group 4 menu. It uses group 4's own XRAM dialog 5130 rather than 5025 and lists all 26 group-4
// dialogs, 5130 to 5155.
constexpr MenuItem kMenu4[] = {
    {"XRAM", 5130},
    {"DMA", 5131},
    {"SysClk", 5132},
    {"WDT", 5133},
    {"RTC", 5134},
    {"SysPWR", 5135},
    {"GPIO", 5136},
    {"INT", 5137},
    {"Timers", 5138},
    {"PCA0", 5139},
    {"UART0", 5140},
    {"UART1", 5141},
    {"UART2", 5142},
    {"UART3", 5143},
    {"SPI", 5144},
    {"TWI0", 5145},
    {"TWI1", 5146},
    {"KBI", 5147},
    {"GPL", 5148},
    {"OBM", 5149},
    {"ADC", 5150},
    {"ISP_IAP", 5151},
    {"ACMP0", 5152},
    {"ACMP1", 5153},
    {"ACMP2", 5154},
    {"Other", 5155},
};
// Group 5 menu. XRAM 5129 comes first here even though it is last among the group-5 entries in
// kSources.
constexpr MenuItem kMenu5[] = {
    {"XRAM", 5129},
    {"DMA", 5111},
    {"SysClk", 5112},
    {"WDT", 5113},
    {"RTC", 5114},
    {"SysPWR", 5115},
    {"GPIO", 5116},
    {"INT", 5117},
    {"Timers", 5118},
    {"PCA0", 5119},
    {"UART0", 5120},
    {"UART1", 5121},
    {"SPI", 5122},
    {"TWI0", 5123},
    {"KBI", 5124},
    {"GPL", 5125},
    {"ADC", 5126},
    {"ISP_IAP", 5127},
    {"Other", 5128},
};
// Group 6 menu: kMenu1's order without an Analog Comparator entry.
constexpr MenuItem kMenu6[] = {
    {"I/O &Ports", 5063},
    {"&Interrupt", 5059},
    {"&Timer", 5067},
    {"&Serial Port", 5065},
    {"&A/D Converter", 5057},
    {"&Keypad Interrupt", 5062},
    {"SPI", 5066},
    {"P&CA", 5064},
    {"&XRAM", 5025},
    {"&Others", 5060},
    {"ISP", 5061},
    {"TWSI", 5068},
    {"Clock", 5058},
};
// Group 7 menu. Unlike kMenu5 it has no DMA entry, and it starts with its own XRAM dialog 5156.
constexpr MenuItem kMenu7[] = {
    {"XRAM", 5156},
    {"SysClk", 5157},
    {"WDT", 5158},
    {"RTC", 5159},
    {"SysPWR", 5160},
    {"GPIO", 5161},
    {"INT", 5162},
    {"Timers", 5163},
    {"PCA0", 5164},
    {"UART0", 5165},
    {"SPI", 5166},
    {"TWI0", 5167},
    {"KBI", 5168},
    {"GPL", 5169},
    {"OBM", 5170},
    {"ADC", 5171},
    {"ISP_IAP", 5172},
    {"ACMP0", 5173},
    {"Other", 5174},
};
// Group 8 menu. Interrupt comes before I/O Ports, the reverse of kMenu1, and there are no TWSI,
// Clock or comparator entries.
constexpr MenuItem kMenu8[] = {
    {"&Interrupt", 5006},
    {"I/O &Ports", 5007},
    {"&Timer", 5015},
    {"&Serial Port", 5022},
    {"&A/D Converter", 5014},
    {"&Keypad Interrupt", 5019},
    {"SPI", 5012},
    {"P&CA", 5018},
    {"&XRAM", 5025},
    {"&Others", 5023},
    {"ISP", 5024},
};
// Group 9 menu, the only one that includes the USB dialog 5049.
constexpr MenuItem kMenu9[] = {
    {"&Interrupt", 5037},
    {"I/O &Ports", 5043},
    {"&Timer", 5047},
    {"&Serial Port", 5045},
    {"&A/D Converter", 5036},
    {"&Keypad Interrupt", 5039},
    {"SPI", 5046},
    {"P&CA", 5044},
    {"&XRAM", 5025},
    {"&Others", 5042},
    {"ISP", 5038},
    {"USB", 5049},
    {"TWSI", 5048},
    {"Clock", 5050},
};
// kMenu9 without the USB entry. MenuTableForGroup returns it only for group 9 with alternate set.
constexpr MenuItem kMenu9A[] = {
    {"&Interrupt", 5037},
    {"I/O &Ports", 5043},
    {"&Timer", 5047},
    {"&Serial Port", 5045},
    {"&A/D Converter", 5036},
    {"&Keypad Interrupt", 5039},
    {"SPI", 5046},
    {"P&CA", 5044},
    {"&XRAM", 5025},
    {"&Others", 5042},
    {"ISP", 5038},
    {"TWSI", 5048},
    {"Clock", 5050},
};
// Group 10 menu, using the 5025 to 5035 dialogs with the shared XRAM entry.
constexpr MenuItem kMenu10[] = {
    {"&Interrupt", 5026},
    {"I/O &Ports", 5028},
    {"&Timer", 5035},
    {"&Serial Port", 5033},
    {"&A/D Converter", 5027},
    {"&Keypad Interrupt", 5030},
    {"SPI", 5034},
    {"P&CA", 5032},
    {"&XRAM", 5025},
    {"&Others", 5031},
    {"ISP", 5029},
};

// Each table holds a name, a group and a menu. MenuTableForGroup scans in this order, so "9" must
// stay ahead of "9A" for a group-9 lookup without the alternate flag to find it.
constexpr MenuTable kTables[] = {
    {"1", 1, kMenu1},   {"2", 2, kMenu2}, {"3", 3, kMenu3},   {"4", 4, kMenu4},
    {"5", 5, kMenu5},   {"6", 6, kMenu6}, {"7", 7, kMenu7},   {"8", 8, kMenu8},
    {"9", 9, kMenu9},   {"9A", 9, kMenu9A}, {"10", 10, kMenu10},
};
// Zero-based position of "9A" in kTables. Reordering kTables requires updating this number.
constexpr size_t kAlternateTable = 9;

}  // namespace

// Span over kDialogs in kSources order, backed by static storage.
std::span<const Dialog> Dialogs() { return kDialogs; }

// Linear scan that returns the first position whose id matches, or nullopt for an id not in the
// table. The position also indexes Dialogs().
std::optional<size_t> DialogIndex(uint16_t id) {
  for (size_t i = 0; i < kDialogs.size(); ++i) {
    if (kDialogs[i].id == id) return i;
  }
  return std::nullopt;
}

// Returns a pointer into the static kDialogs array, or nullptr for an unknown id, so callers must
// test the result.
const Dialog* FindDialog(uint16_t id) {
  const std::optional<size_t> i = DialogIndex(id);
  return i ? &kDialogs[*i] : nullptr;
}

std::span<const MenuTable> MenuTables() { return kTables; }

// alternate matters only for group 9, where it selects "9A". Any other group returns the first
// table with that group, and a group with no table, such as 0, gives nullptr. For example, (9,
// false) stops at "9" at index 8, before reaching "9A".
const MenuTable* MenuTableForGroup(int group, bool alternate) {
  if (group == 9 && alternate) return &kTables[kAlternateTable];
  for (const MenuTable& t : kTables) {
    if (t.group == group) return &t;
  }
  return nullptr;
}

// Display text for each Access case. kShadowPagedWrite and kPagedReadDirect are the accesses that
// ParseField sets for the 'w' and 'r' suffixes.
std::string_view AccessName(Access access) {
  switch (access) {
    case Access::kShadow:
      return "shadow";
    case Access::kLive:
      return "live";
    case Access::kPaged:
      return "paged";
    case Access::kIndirect:
      return "indirect";
    case Access::kShadowPagedWrite:
      return "shadow, written paged";
    case Access::kPagedReadDirect:
      return "paged read, written directly";
  }
  // Any value not matched by a case in the switch reaches this line and gets "?".
  return "?";
}

}  // namespace periph
