; Asks the host to fill a 64-byte buffer in RAM (0x8000 in 64 KiB of
; memory) through a semihosting call (operation 0x101, parameter the
; buffer's address), writes the buffer and ends with the host's answer as
; its exit code.
        addi r1, r3, 0x101
        addi r2, r3, 0x4000
        addi r2, r2, 0x4000
        trap 3
        addi r1, r0, 0
        addi r0, r3, 0x4000
        addi r0, r0, 0x4000
        trap 1
        addi r0, r1, 0
        halt
