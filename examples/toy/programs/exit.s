; Ends at once with exit code 42.
        addi r0, r3, 42
        halt
