; One instruction, then a word with no opcode: the core halts with 255.
        addi r0, r3, 1
        .word 0x55000000
