; Three rounds of two branches through a register to unaligned targets (the
; core rounds each down to its word); ends with exit code 0.
        addi r2, r3, 3
again:  addi r1, r3, next1
        addi r1, r1, 1
        br r1
next1:  addi r1, r3, next2
        addi r1, r1, 2
        br r1
next2:  addi r2, r2, -1
        bnz r2, again
        addi r0, r3, 0
        halt
