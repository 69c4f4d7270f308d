; 10,001,003 instructions: 1000 rounds of a 4999-step inner loop.
        addi r2, r3, 1000
outer:  addi r1, r3, 4999
inner:  addi r1, r1, -1
        bnz r1, inner
        addi r2, r2, -1
        bnz r2, outer
        addi r0, r3, 0
        halt
