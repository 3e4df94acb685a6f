; Stand-in ISP code, one image per entry of the ISP-code container.
;
; The chip starts here, at the bottom of its ISP area, when its boot option bits select the
; ISP area. Until the real boot loader is written, this program does no programming at all: it
; puts the core back into the state a reset leaves it in and starts the application at 0x0000.
;
; ORIGIN (flash size - 1 KiB) and ENTRY (the container key) come from the file assembled in
; front of this one. The image fills exactly 1 KiB, code at the bottom, tag in the last 16
; bytes, so that inserting it selects a 1 KiB ISP area on every part that uses it.

	.area	ISP (ABS,CODE)

	.org	ORIGIN
entry:	ljmp	start			; the programmer expects every ISP code to open with LJMP

start:	clr	ea			; nothing may interrupt into the ISP area
	mov	ie,#0x00
	mov	psw,#0x00		; register bank 0
	mov	sp,#0x07		; the stack pointer's reset value
	clr	a
	mov	dptr,#0x0000
	ljmp	0x0000			; run the application

	.org	ORIGIN + 0x3F0
tag:	.ascii	"TBX ISP STANDIN"	; 15 characters
	.db	ENTRY
