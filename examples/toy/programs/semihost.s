; Writes a prompt, reads a line into RAM (0x8000 in 64 KiB of memory),
; writes it back and ends with the host's answer to operation 7 (parameter
; 42) as its exit code.
        addi r0, r3, prompt
        trap 1
        addi r0, r3, 0x4000
        addi r0, r0, 0x4000
        addi r1, r3, 64
        trap 2
        addi r0, r3, 0x4000
        addi r0, r0, 0x4000
        trap 1
        addi r1, r3, 7
        addi r2, r3, 42
        trap 3
        halt
prompt: .asciz "name? "
