; Never ends: adds 1 to R1 and stores the count at the RAM word 0x9000, again
; and again. A client that holds one of its instructions (a synchronous
; event) finds in R1 and that word what the instruction computed with.
        addi r2, r3, 0x4000
        addi r2, r2, 0x4000
count:  addi r1, r1, 1
        st r1, r2, 0x1000
        b count
