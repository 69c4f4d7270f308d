; Never ends: for the stop tests.
spin:   addi r1, r1, 1
        b spin
