; Stores into two RAM words (RAM starts at 0x8000 in 64 KiB of memory) and
; ends with exit code 3: [0x8010] = 1, then 2; [0x8014] = 3.
        addi r1, r3, 0x4000
        addi r1, r1, 0x4000
        addi r2, r3, 1
        st r2, r1, 16
        addi r2, r2, 1
        st r2, r1, 16
        addi r2, r2, 1
        st r2, r1, 20
        addi r0, r2, 0
        halt
