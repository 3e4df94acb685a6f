; ISP boot loader, one image per entry of the ISP-code container.
;
; The chip starts here, at the bottom of its ISP area, when its boot option bits select the
; ISP area. The loader speaks the frame protocol of PROTOCOL.md over the serial port and
; programs the flash below the ISP area through the chip's ISP unit. It starts the
; application at 0x0000 when the host tells it to, or when no host has sent a valid frame
; within about a second and the application's first byte is programmed.
;
; ORIGIN (flash size - 1 KiB) and ENTRY (the container key) come from the file assembled in
; front of this one. The image fills exactly 1 KiB, code at the bottom, tag in the last 16
; bytes, so that inserting it selects a 1 KiB ISP area on every part that uses it.
;
; Polled throughout: interrupts stay off, so the application's vectors are never entered
; while the flash below is being rewritten.

	.area	ISP (ABS,CODE)

; ISP unit
IFD	= 0xE2
IFADRH	= 0xE3
IFADRL	= 0xE4
IFMT	= 0xE5
SCMD	= 0xE6
ISPCR	= 0xE7
ISP_ON	= 0x80
IFMT_READ	= 0x01
IFMT_PROGRAM	= 0x02
IFMT_ERASE	= 0x03

; Protocol
SOF_HOST	= 0x55		; first byte of a host frame
SOF_LOADER	= 0xAA		; first byte of an answer
VERSION		= 0x01
MAXLEN		= 64		; data bytes a frame may carry
TIMEOUT_TICKS	= 14		; timer 0 overflows (65536 cycles, ~71 ms at 11.0592 MHz) of silence

CMD_IDENTIFY	= 0x49		; 'I'
CMD_ERASE	= 0x45		; 'E'
CMD_PROGRAM	= 0x50		; 'P'
CMD_READ	= 0x52		; 'R'
CMD_CHECKSUM	= 0x43		; 'C'
CMD_GO		= 0x47		; 'G'

ST_OK		= 0x00
ST_CHECKSUM	= 0x01
ST_COMMAND	= 0x02
ST_LENGTH	= 0x03
ST_ADDRESS	= 0x04
ST_VERIFY	= 0x05

; Variables live in register banks 1-3 (the loader stays in bank 0); the frame buffer and the
; stack above them.
CMD	= 0x08
ADRH	= 0x09
ADRL	= 0x0A
LEN	= 0x0B
SUM	= 0x0C
SESSION	= 0x0D		; nonzero once a valid frame came in: no more timeout
TOCNT	= 0x0E
ANSLEN	= 0x0F
BUF	= 0x30		; MAXLEN bytes, 0x30-0x6F
STACK	= 0x6F

	.org	ORIGIN
entry:	ljmp	start			; the programmer expects every ISP code to open with LJMP

start:	clr	ea
	mov	ie,#0x00
	mov	psw,#0x00
	mov	sp,#STACK
	; Serial mode 1 at 9600 baud with an 11.0592 MHz crystal: timer 1 in mode 2 reloading
	; 0xFD, SMOD = 0. Timer 0 in mode 1 measures the silence before the application starts.
	anl	pcon,#0x7F
	mov	tmod,#0x21
	mov	th1,#0xFD
	mov	tl1,#0xFD
	setb	tr1
	mov	scon,#0x50
	mov	SESSION,#0
	mov	ISPCR,#ISP_ON

; --- Frame: 55 CMD ADRH ADRL LEN DATA[LEN] CHK, CMD..CHK summing to 0 ------------------
frame:	mov	sp,#STACK
	lcall	recv
	cjne	a,#SOF_HOST,frame
	mov	SUM,#0
	lcall	recvsum
	mov	CMD,a
	lcall	recvsum
	mov	ADRH,a
	lcall	recvsum
	mov	ADRL,a
	lcall	recvsum
	mov	LEN,a
	clr	c
	mov	a,#MAXLEN
	subb	a,LEN
	jnc	data
	; Too long for the buffer: take the rest of the frame so the next one is found cleanly.
	mov	r2,LEN
1$:	lcall	recv
	djnz	r2,1$
	lcall	recv
	mov	a,#ST_LENGTH
	ljmp	reply0

data:	mov	r0,#BUF
	mov	a,LEN
	jz	2$
	mov	r2,a
1$:	lcall	recvsum
	mov	@r0,a
	inc	r0
	djnz	r2,1$
2$:	lcall	recvsum			; the check byte
	mov	a,SUM
	jz	3$
	mov	a,#ST_CHECKSUM
	ljmp	reply0
3$:	mov	SESSION,#1		; a host is there: wait for it as long as it takes
	mov	a,CMD
	cjne	a,#CMD_IDENTIFY,4$
	ljmp	identify
4$:	cjne	a,#CMD_ERASE,5$
	ljmp	erase
5$:	cjne	a,#CMD_PROGRAM,6$
	ljmp	program
6$:	cjne	a,#CMD_READ,7$
	ljmp	read
7$:	cjne	a,#CMD_CHECKSUM,8$
	ljmp	checksum
8$:	cjne	a,#CMD_GO,9$
	ljmp	go
9$:	mov	a,#ST_COMMAND
	ljmp	reply0

; --- Commands -----------------------------------------------------------------------

; Answer: 'T' 'B' 'L', protocol version, ISP area start (high, low), MAXLEN, container key.
identify:
	mov	BUF+0,#0x54
	mov	BUF+1,#0x42
	mov	BUF+2,#0x4C
	mov	BUF+3,#VERSION
	mov	BUF+4,#>ORIGIN
	mov	BUF+5,#<ORIGIN
	mov	BUF+6,#MAXLEN
	mov	BUF+7,#ENTRY
	mov	ANSLEN,#8
	clr	a
	ljmp	reply

; Erases the page that holds ADRH:ADRL.
erase:	mov	a,#1
	lcall	guard
	jc	refused
	mov	IFADRH,ADRH
	mov	IFADRL,ADRL
	mov	IFMT,#IFMT_ERASE
	lcall	ispgo
	mov	a,#ST_OK
	ljmp	reply0

refused:
	mov	a,#ST_ADDRESS
	ljmp	reply0

; Programs DATA from ADRH:ADRL on, reading every byte back.
program:
	mov	a,LEN
	jz	2$
	lcall	guard
	jc	refused
	mov	IFADRH,ADRH
	mov	IFADRL,ADRL
	mov	r0,#BUF
	mov	r2,LEN
1$:	mov	IFD,@r0
	mov	IFMT,#IFMT_PROGRAM
	lcall	ispgo
	mov	IFMT,#IFMT_READ
	lcall	ispgo
	mov	a,IFD
	xrl	a,@r0
	jnz	3$
	inc	r0
	lcall	nextadr
	djnz	r2,1$
2$:	mov	a,#ST_OK
	ljmp	reply0
3$:	; Flash that was not erased keeps its cleared bits: say where.
	mov	BUF+0,IFADRH
	mov	BUF+1,IFADRL
	mov	ANSLEN,#2
	mov	a,#ST_VERIFY
	ljmp	reply

; DATA = count (0-MAXLEN). Answer: count bytes of flash from ADRH:ADRL.
read:	mov	a,LEN
	cjne	a,#1,3$
	mov	a,BUF+0
	mov	r2,a
	clr	c
	mov	a,#MAXLEN
	subb	a,r2
	jc	3$
	mov	IFADRH,ADRH
	mov	IFADRL,ADRL
	mov	IFMT,#IFMT_READ
	mov	r0,#BUF
	mov	a,r2
	mov	ANSLEN,a
	jz	2$
1$:	lcall	ispgo
	mov	@r0,IFD
	inc	r0
	lcall	nextadr
	djnz	r2,1$
2$:	clr	a
	ljmp	reply
3$:	mov	a,#ST_LENGTH
	ljmp	reply0

; DATA = count (high, low). Answer: 16-bit sum (high, low) of count flash bytes from
; ADRH:ADRL.
checksum:
	mov	a,LEN
	cjne	a,#2,4$
	mov	dph,ADRH
	mov	dpl,ADRL
	mov	r6,BUF+0
	mov	r7,BUF+1
	mov	r4,#0
	mov	r5,#0
1$:	mov	a,r7
	orl	a,r6
	jz	3$
	clr	a
	movc	a,@a+dptr
	add	a,r5
	mov	r5,a
	clr	a
	addc	a,r4
	mov	r4,a
	inc	dptr
	mov	a,r7
	dec	r7
	jnz	1$
	dec	r6
	sjmp	1$
3$:	mov	BUF+0,r4
	mov	BUF+1,r5
	mov	ANSLEN,#2
	clr	a
	ljmp	reply
4$:	mov	a,#ST_LENGTH
	ljmp	reply0

; Answers, lets the answer leave the wire, then starts the application.
go:	mov	ANSLEN,#0
	mov	a,#ST_OK
	lcall	answer
	ljmp	runapp

; --- Helpers ------------------------------------------------------------------------

; C = 1 when the A (1-255) bytes from ADRH:ADRL would reach the ISP area or wrap: the loader
; never erases or programs itself.
guard:	add	a,ADRL
	mov	r6,a
	clr	a
	addc	a,ADRH
	mov	r7,a
	jc	1$
	clr	c
	mov	a,#<ORIGIN		; borrow out of ORIGIN - end: the end lies above ORIGIN
	subb	a,r6
	mov	a,#>ORIGIN
	subb	a,r7
	ret
1$:	setb	c
	ret

; Runs the ISP command in IFMT.
ispgo:	mov	SCMD,#0x46
	mov	SCMD,#0xB9
	ret

nextadr:
	inc	IFADRL
	mov	a,IFADRL
	jnz	1$
	inc	IFADRH
1$:	ret

; Status A without data.
reply0:	mov	ANSLEN,#0
; Status A with ANSLEN bytes from BUF, then the next frame.
reply:	lcall	answer
	ljmp	frame

; Answer: AA STATUS LEN DATA[LEN] CHK, STATUS..CHK summing to 0. Returns once the last byte
; is out.
answer:	mov	r3,a
	mov	a,#SOF_LOADER
	lcall	send
	mov	SUM,#0
	mov	a,r3
	lcall	sendsum
	mov	a,ANSLEN
	lcall	sendsum
	mov	r0,#BUF
	mov	a,ANSLEN
	jz	2$
	mov	r2,a
1$:	mov	a,@r0
	lcall	sendsum
	inc	r0
	djnz	r2,1$
2$:	clr	c
	clr	a
	subb	a,SUM
	; fall through
send:	mov	sbuf,a
1$:	jnb	ti,1$
	clr	ti
	ret

sendsum:
	mov	r4,a
	add	a,SUM
	mov	SUM,a
	mov	a,r4
	sjmp	send

recvsum:
	lcall	recv
	mov	r4,a
	add	a,SUM
	mov	SUM,a
	mov	a,r4
	ret

; A = the next received byte. Until a valid frame came in, TIMEOUT_TICKS timer 0 overflows
; without a byte start the application, if it has one (its first byte is not 0xFF).
recv:	mov	TOCNT,#TIMEOUT_TICKS
	clr	tr0
	mov	th0,#0
	mov	tl0,#0
	clr	tf0
	setb	tr0
1$:	jbc	ri,3$
	jnb	tf0,1$
	clr	tf0
	mov	a,SESSION
	jnz	1$
	djnz	TOCNT,1$
	mov	TOCNT,#TIMEOUT_TICKS
	mov	dptr,#0x0000
	clr	a
	movc	a,@a+dptr
	cpl	a
	jz	1$			; erased: nothing to start, keep listening
	ljmp	runapp
3$:	mov	a,sbuf
	ret

; Puts back the reset state the application expects and starts it.
runapp:	mov	ISPCR,#0x00
	mov	scon,#0x00
	mov	tcon,#0x00
	mov	tmod,#0x00
	mov	th0,#0x00
	mov	tl0,#0x00
	mov	th1,#0x00
	mov	tl1,#0x00
	mov	b,#0x00
	mov	psw,#0x00
	mov	sp,#0x07
	clr	a
	mov	dptr,#0x0000
	ljmp	0x0000

code_end:
	.iifgt	code_end - entry - 0x3F0  .error 1	; the code would run into the tag
	.org	ORIGIN + 0x3F0
tag:	.ascii	"TBX ISP LOADER "	; 15 characters
	.db	ENTRY
