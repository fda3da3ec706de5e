; i16crt.asm - the run-time module of programs compiled by i16c (DOS, small model).
;
; _ReadInt  reads the next integer from standard input and returns it in ax.
; _PrintInt prints the word pushed first in the radix pushed last (the compiler
;           pushes 10), then CR LF; the caller removes both words.
;
; Both keep every register but ax, and the flags. They set DS themselves, since
; a program without variables never sets it. Bad input and failed output end the
; program with exit status 3 and a message on standard error.
;
; Only 8086 instructions and short conditional jumps, and each jump label is used
; only inside its own procedure, so any MASM-compatible assembler takes it.

        .model small

        .data
crtEof  db 0                    ; 1 once the end of input has been met
crtByte db 0                    ; the byte just read
msgEnd  db 'i16crt: no more input',13,10,0
msgBad  db 'i16crt: not a number',13,10,0
msgOut  db 'i16crt: cannot write output',13,10,0

        .code
        public _ReadInt, _PrintInt

; Blanks, an optional sign, digits; the byte after the digits is consumed too.
; The value is kept modulo 65536, as the compiler keeps constants.
_ReadInt proc near
        pushf
        push bx
        push cx
        push dx
        push si
        push ds
        mov ax,@data
        mov ds,ax
riSkip: call crtGet
        jc riNoMore
        cmp al,' '
        je riSkip
        cmp al,9
        je riSkip
        cmp al,13
        je riSkip
        cmp al,10
        je riSkip
        xor si,si               ; 1 after a minus sign
        cmp al,'-'
        jne riPlus
        inc si
        jmp riSign
riPlus: cmp al,'+'
        jne riFirst
riSign: call crtGet
        jc riBad                ; a sign and then the end: not a number
riFirst:
        sub al,'0'
        cmp al,9
        ja riBad                ; below '0' wraps round, so one test covers both sides
        xor bx,bx               ; the value so far
riDigit:
        mov ah,0
        mov cx,ax
        mov ax,bx
        mov dx,10
        mul dx                  ; dx, the high word, is dropped: modulo 65536
        add ax,cx
        mov bx,ax
        call crtGet
        jc riDone
        sub al,'0'
        cmp al,9
        jbe riDigit
riDone: mov ax,bx
        or si,si
        jz riPos
        neg ax
riPos:  pop ds
        pop si
        pop dx
        pop cx
        pop bx
        popf
        ret
riNoMore:
        mov si,offset msgEnd
        jmp crtFail
riBad:  mov si,offset msgBad
        jmp crtFail
_ReadInt endp

; The value at [bp+6] in the radix at [bp+4]: 2 to 16, anything else counts as 10.
; The text is built backwards in a buffer on the stack and written in one call.
_PrintInt proc near
        push bp
        mov bp,sp
        pushf
        push bx
        push cx
        push dx
        push si
        push di
        push ds
        mov cx,[bp+4]
        cmp cx,2
        jb piTen
        cmp cx,16
        jbe piRadix
piTen:  mov cx,10
piRadix:
        sub sp,20               ; a sign, 16 binary digits, CR LF
        mov di,sp
        add di,20
        push ss
        pop ds
        dec di
        mov byte ptr [di],10
        dec di
        mov byte ptr [di],13
        mov ax,[bp+6]
        mov si,ax               ; its sign, for later
        or ax,ax
        jns piDigit
        neg ax                  ; -32768 stays 8000h, right as an unsigned number
piDigit:
        xor dx,dx
        div cx
        add dl,'0'
        cmp dl,'9'
        jbe piPut
        add dl,7                ; on to 'A'
piPut:  dec di
        mov [di],dl
        or ax,ax
        jnz piDigit
        or si,si
        jns piWrite
        dec di
        mov byte ptr [di],'-'
piWrite:
        mov dx,di
        mov cx,sp
        add cx,20
        sub cx,di
        mov bx,1
        mov ah,40h
        int 21h
        jc piFail
        cmp ax,cx
        jne piFail              ; a short write, such as on a full disk
        add sp,20
        pop ds
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        popf
        pop bp
        ret
piFail: mov si,offset msgOut
        jmp crtFail
_PrintInt endp

; The next byte of standard input in al, carry set at the end. A Ctrl-Z ends the
; input for good, as in a DOS text file; so does a read that fails. Needs DS set.
crtGet  proc near
        cmp crtEof,0
        jne cgEnd
        push bx
        push cx
        push dx
        mov ah,3Fh
        mov bx,0
        mov cx,1
        mov dx,offset crtByte
        int 21h
        pop dx
        pop cx
        pop bx
        jc cgStop
        cmp ax,1
        jne cgStop
        mov al,crtByte
        cmp al,1Ah
        je cgStop
        clc
        ret
cgStop: mov crtEof,1
cgEnd:  stc
        ret
crtGet  endp

; Writes the message at offset si of the data segment to standard error and ends
; the program with status 3. Never returns.
crtFail proc near
        mov ax,@data
        mov ds,ax
        mov dx,si
        xor cx,cx
cfLen:  cmp byte ptr [si],0
        je cfPut
        inc si
        inc cx
        jmp cfLen
cfPut:  mov bx,2
        mov ah,40h
        int 21h
        mov ax,4C03h
        int 21h
crtFail endp

        end
