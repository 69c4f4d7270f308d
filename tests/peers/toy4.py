#!/usr/bin/python3
"""Interpreter of the toy4 instruction set, made from its encoding and
sharing no code with the C++ core.

toy4: 32-bit little-endian words, opcode in bits 31-24, registers R0-R3
(32-bit), PC (64-bit), PSR flags N and Z.
  0x01 ADDI rd, rs, imm16   rd = rs + sign-extended imm16; N, Z from the result
  0x02 B off24              PC += 4 * sign-extended off24
  0x03 BNZ rs, off16        if rs != 0: PC += 4 * off16, else PC += 4
  0x04 ST rd, rs, imm16     the word rd to address rs + sign-extended imm16
                            (32-bit sum); it must lie wholly in RAM, the
                            upper half of memory
  0x05 BR rs                PC = rs with its low two bits cleared (a target
                            that had them set is an unaligned branch)
  0x7E TRAP 1               write the zero-ended string at R0 (at most 4096 bytes)
       TRAP 2               read one line (through its newline, at most R1 bytes)
                            of input into the buffer at R0, which must lie wholly
                            in RAM; R0 = the bytes read (0 without input)
       TRAP 3               R0 = the host's answer to operation R1, parameter R2
                            (0xFFFFFFFF when nobody answers)
  0x7F HALT                 exit code R0
Register fields: rd in bits 23-20, rs in bits 19-16; a register field above 3,
an unknown opcode, TRAP with another number and a fetch outside memory halt
with exit code 255. Every executed instruction counts, the halting one too.

  toy4.py PROGRAM.elf [--mem-size N] [--hz HZ] [--steps N] [--dump ADDR LEN]
                     [--inst-lines FORMAT] [--input TEXT] [--call-result N]
prints one JSON object: r0..r3, pc, n, z, count, exit_code, output, time_ns.
--steps N stops after N instructions (exit_code null when the program is
still running) and adds "pcs", the PC before each of them; --dump adds "mem",
LEN bytes from ADDR in hexadecimal. "stores" lists [pc, address, value] of
every store and "unaligned" [pc, target] of every unaligned branch, when
there are any. --inst-lines adds "inst": per executed instruction the text
of an INST trace line after its label, fields PC, OP, TEXT: format 0 gives
numbers in hex ("PC: 0x8 OP: 0x1 TEXT: ADDI"), format 1 the opcode's name
instead ("OP: ADDI", "OP: ?0x55" for a code without one); TEXT is the
mnemonic or "(invalid)". --input gives the text TRAP 2 reads ("\n" for a
line break), --call-result the host's answer to every TRAP 3.
"""
import json
import struct
import sys


def load_elf(path, mem):
    data = open(path, 'rb').read()
    if data[:4] != b'\x7fELF' or data[4] != 1 or data[5] != 1:
        raise SystemExit('not a 32-bit little-endian ELF file')
    entry, = struct.unpack_from('<I', data, 24)
    shoff, = struct.unpack_from('<I', data, 32)
    shentsize, shnum = struct.unpack_from('<HH', data, 46)
    for i in range(shnum):
        name, typ, flags, addr, off, size = struct.unpack_from('<IIIIII', data, shoff + i * shentsize)
        if flags & 2 and typ == 1:  # SHF_ALLOC, SHT_PROGBITS
            if addr + size > len(mem):
                raise SystemExit('section outside memory')
            mem[addr:addr + size] = data[off:off + size]
    return entry


def sext(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


NAMES = {0x01: 'ADDI', 0x02: 'B', 0x03: 'BNZ', 0x04: 'ST', 0x05: 'BR', 0x7E: 'TRAP', 0x7F: 'HALT'}


def inst_line(fmt, pc, op):
    text = NAMES.get(op, '(invalid)')
    if fmt == 1:
        code = NAMES.get(op, '?0x%x' % op)
    else:
        code = '0x%x' % op
    return 'PC: 0x%x OP: %s TEXT: %s' % (pc, code, text)


def run(mem, pc, limit=10**9, steps=None, pcs=None, events=None, fmt=None, inp=b'', answer=None):
    r = [0, 0, 0, 0]
    n = z = 0
    count = 0
    out = bytearray()
    if events is None:
        events = {}
    while count < limit:
        if steps is not None and count == steps:
            return r, pc, n, z, count, None, out
        if pcs is not None:
            pcs.append(pc)
        if pc + 4 > len(mem):
            count += 1
            return r, pc, n, z, count, 255, out
        w, = struct.unpack_from('<I', mem, pc)
        count += 1
        op, rd, rs = w >> 24, (w >> 20) & 15, (w >> 16) & 15
        if fmt is not None:
            events.setdefault('inst', []).append(inst_line(fmt, pc, op))
        if op == 0x01 and rd < 4 and rs < 4:
            v = (r[rs] + sext(w & 0xFFFF, 16)) & 0xFFFFFFFF
            r[rd] = v
            n, z = v >> 31, int(v == 0)
            pc += 4
        elif op == 0x02:
            pc = (pc + 4 * sext(w & 0xFFFFFF, 24)) & 0xFFFFFFFFFFFFFFFF
        elif op == 0x03 and rs < 4:
            pc = (pc + 4 * sext(w & 0xFFFF, 16)) & 0xFFFFFFFFFFFFFFFF if r[rs] else pc + 4
        elif op == 0x04 and rd < 4 and rs < 4:
            a = (r[rs] + sext(w & 0xFFFF, 16)) & 0xFFFFFFFF
            if a < len(mem) // 2 or a + 4 > len(mem):
                return r, pc, n, z, count, 255, out
            mem[a:a + 4] = struct.pack('<I', r[rd])
            events.setdefault('stores', []).append([pc, a, r[rd]])
            pc += 4
        elif op == 0x05 and rs < 4:
            if r[rs] & 3:
                events.setdefault('unaligned', []).append([pc, r[rs]])
            pc = r[rs] & 0xFFFFFFFC
        elif op == 0x7E and (w & 0xFFFFFF) == 1:
            a = r[0]
            s = bytearray()
            while a < len(mem) and len(s) < 4096 and mem[a]:
                s.append(mem[a])
                a += 1
            out += s
            pc += 4
        elif op == 0x7E and (w & 0xFFFFFF) == 2:
            at, size = r[0], r[1]
            if at < len(mem) // 2 or at + size > len(mem):
                return r, pc, n, z, count, 255, out
            end = inp.find(b'\n')
            line = inp[:end + 1] if end >= 0 else inp
            line = line[:size]
            inp = inp[len(line):]
            mem[at:at + len(line)] = line
            r[0] = len(line)
            pc += 4
        elif op == 0x7E and (w & 0xFFFFFF) == 3:
            r[0] = 0xFFFFFFFF if answer is None else answer & 0xFFFFFFFF
            pc += 4
        elif op == 0x7F:
            return r, pc, n, z, count, r[0], out
        else:
            return r, pc, n, z, count, 255, out
    raise SystemExit('instruction limit reached')


def main():
    args = sys.argv[1:]
    mem_size, hz = 64 * 1024, 100_000_000
    if '--mem-size' in args:
        i = args.index('--mem-size')
        mem_size = int(args[i + 1], 0)
        del args[i:i + 2]
    if '--hz' in args:
        i = args.index('--hz')
        hz = int(args[i + 1], 0)
        del args[i:i + 2]
    steps = dump = None
    if '--steps' in args:
        i = args.index('--steps')
        steps = int(args[i + 1], 0)
        del args[i:i + 2]
    inp, answer = b'', None
    if '--input' in args:
        i = args.index('--input')
        inp = args[i + 1].encode('latin-1').decode('unicode_escape').encode('latin-1')
        del args[i:i + 2]
    if '--call-result' in args:
        i = args.index('--call-result')
        answer = int(args[i + 1], 0)
        del args[i:i + 2]
    fmt = None
    if '--inst-lines' in args:
        i = args.index('--inst-lines')
        fmt = int(args[i + 1], 0)
        del args[i:i + 2]
    if '--dump' in args:
        i = args.index('--dump')
        dump = (int(args[i + 1], 0), int(args[i + 2], 0))
        del args[i:i + 3]
    mem = bytearray(mem_size)
    pc = load_elf(args[0], mem)
    pcs = [] if steps is not None else None
    events = {}
    r, pc, n, z, count, code, out = run(mem, pc, steps=steps, pcs=pcs, events=events, fmt=fmt, inp=inp,
                                        answer=answer)
    result = {
        'r0': r[0], 'r1': r[1], 'r2': r[2], 'r3': r[3], 'pc': pc, 'n': n, 'z': z,
        'count': count, 'exit_code': code, 'output': out.decode('latin-1'),
        'time_ns': count * 10**9 // hz,
    }
    if pcs is not None:
        result['pcs'] = pcs[:count]
    result.update(events)
    if dump is not None:
        result['mem'] = mem[dump[0]:dump[0] + dump[1]].hex()
    print(json.dumps(result))


if __name__ == '__main__':
    main()
