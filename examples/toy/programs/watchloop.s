; A loop for a debugger: about 9e8 instructions (30000 rounds of a
; 30000-step inner loop), storing the round count to the RAM word 0x8000 at
; the start of every round (the store at 16, the inner loop at 20).
        addi r0, r3, 16384
        addi r0, r0, 16384
        addi r2, r3, 30000
outer:  addi r1, r3, 30000
        st r2, r0, 0
inner:  addi r1, r1, -1
        bnz r1, inner
        addi r2, r2, -1
        bnz r2, outer
        halt
