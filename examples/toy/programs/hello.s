; Writes one line and ends with exit code 0.
        addi r0, r3, msg
        trap 1
        addi r0, r3, 0
        halt
msg:    .asciz "Hello from the toy core\n"
