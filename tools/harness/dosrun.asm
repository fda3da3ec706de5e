; DOSRUN.COM (nasm): runs the jobs listed in JOBS.BIN one after another, each with its standard
; input, output and error on files, and appends how each one ended to RESULT.BIN.
;
; A job is 64 bytes: the program's file name at 0, the input file's at 16, the output file's
; at 32, the error file's at 48 (each ASCIIZ), flags at 63 (bit 0: open the output file for
; reading only, so that every write to it fails). A result is 4 bytes: the exit code, the
; termination type (FFh when the program could not be started, the code then being DOS's
; error), 1 when the divide-error interrupt ended it, and '!'.
        org 100h
        cpu 8086

start:  mov sp,stackTop
        mov bx,(stackTop - $$ + 100h + 15) / 16
        mov ah,4Ah              ; keep only our own memory, for the programs
        int 21h
        mov ax,3500h
        int 21h
        mov [oldDivide],bx
        mov [oldDivide+2],es
        mov dx,divide
        mov ax,2500h
        int 21h
        mov dx,jobsName
        mov ax,3D00h
        int 21h
        jc quit
        mov [jobsHandle],ax
        mov dx,resultName
        xor cx,cx
        mov ah,3Ch
        int 21h
        jc quit
        mov [resultHandle],ax
        mov dx,nulName
        mov ax,3D02h
        int 21h
        jc quit
        mov [nulHandle],ax

nextJob:
        mov bx,[jobsHandle]
        mov cx,64
        mov dx,job
        mov ah,3Fh
        int 21h
        jc quit
        cmp ax,64
        jne quit
        mov dx,job+16
        mov ax,3D00h
        int 21h
        jc cannotStart
        xor cx,cx
        call moveHandle
        jc cannotStart
        mov dx,job+32
        test byte [job+63],1
        jz createOutput
        mov ax,3D00h
        int 21h
        jmp openedOutput
createOutput:
        xor cx,cx
        mov ah,3Ch
        int 21h
openedOutput:
        jc cannotStart
        mov cx,1
        call moveHandle
        jc cannotStart
        mov dx,job+48
        xor cx,cx
        mov ah,3Ch
        int 21h
        jc cannotStart
        mov cx,2
        call moveHandle
        jc cannotStart

        mov byte [divided],0
        mov [params+4],cs
        mov [params+8],cs
        mov [params+12],cs
        mov [savedSp],sp
        push cs
        pop es
        mov bx,params
        mov dx,job
        mov ax,4B00h
        int 21h
        cli                     ; EXEC may leave nothing of ours in the registers
        mov bx,cs
        mov ss,bx
        mov sp,[cs:savedSp]
        sti
        mov ds,bx
        mov es,bx
        jc cannotStart
        mov ah,4Dh
        int 21h
        mov [result],ax
        mov al,[divided]
        mov [result+2],al
        jmp report
cannotStart:
        mov [result],al
        mov byte [result+1],0FFh
        mov byte [result+2],0
report: mov byte [result+3],'!'
        ; NUL in place of the job's files closes them, so they are written out, and keeps
        ; handles 0 to 2 taken, so that the next job's files are not opened on them.
        xor cx,cx
closeStd:
        mov bx,[nulHandle]
        mov ah,46h
        int 21h
        inc cx
        cmp cx,3
        jb closeStd
        mov bx,[resultHandle]
        mov cx,4
        mov dx,result
        mov ah,40h
        int 21h
        jmp nextJob

quit:   mov bx,[resultHandle]
        or bx,bx
        jz restore
        mov ah,3Eh
        int 21h
restore:
        push ds
        lds dx,[oldDivide]
        mov ax,2500h
        int 21h
        pop ds
        mov ax,4C00h
        int 21h

; ax: a handle just opened, cx: 0, 1 or 2. Makes cx refer to ax's file and closes ax;
; carry set when that fails.
moveHandle:
        mov bx,ax
        mov ah,46h
        int 21h
        jc moved
        mov ah,3Eh
        int 21h
moved:  ret

; The divide-error interrupt, taken while a program runs: that program ends here.
divide: mov byte [cs:divided],1
        mov ax,4CFFh
        int 21h

jobsName db 'JOBS.BIN',0
resultName db 'RESULT.BIN',0
nulName db 'NUL',0
tail    db 0,13
fcb     times 37 db 0
params  dw 0                    ; the environment: ours
        dw tail,0
        dw fcb,0
        dw fcb,0
jobsHandle dw 0
resultHandle dw 0
nulHandle dw 0
oldDivide dd 0
savedSp dw 0
divided db 0
result  times 4 db 0
job     times 64 db 0
        align 2
        times 512 db 0
stackTop:
