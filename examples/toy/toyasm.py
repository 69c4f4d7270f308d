#!/usr/bin/python3
"""Assembler for the toy4 instruction set: source text to words, then
`objcopy -I binary -O elf32-little` makes the ELF image with the symbol
_start at the first word and the entry point there; every label becomes a
local symbol at its address, so tools and tests can find it.

  toyasm.py SOURCE.s OUTPUT.elf

Source: one statement a line, ';' starts a comment, 'name:' defines a label.
  addi rd, rs, imm      rd = rs + imm (imm: number or label, -32768..65535)
  b label               branch
  bnz rs, label         branch when rs is not zero
  st rv, rb, imm        store the word rv at rb + imm (a RAM address)
  br rs                 branch to the address in rs (rounded down to a word)
  trap 1                write the zero-ended string at r0
  halt                  stop with exit code r0
  .asciz "text"         bytes of text and a zero, padded to a word
  .word value           one word
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

OPS = {'addi': 0x01, 'b': 0x02, 'bnz': 0x03, 'st': 0x04, 'br': 0x05, 'trap': 0x7E, 'halt': 0x7F}


class AsmError(Exception):
    pass


def reg(text):
    m = re.fullmatch(r'r([0-3])', text.strip().lower())
    if not m:
        raise AsmError('not a register: %r' % text)
    return int(m.group(1))


def parse(lines):
    """First pass: statements with their addresses, and the labels."""
    stmts, labels, addr = [], {}, 0
    for lineno, line in enumerate(lines, 1):
        code = line.split(';', 1)[0].strip() if '"' not in line else line.strip()
        while True:
            m = re.match(r'([A-Za-z_]\w*):\s*', code)
            if not m:
                break
            if m.group(1) in labels:
                raise AsmError('line %d: label %s defined twice' % (lineno, m.group(1)))
            labels[m.group(1)] = addr
            code = code[m.end():]
        if not code:
            continue
        if code.startswith('.asciz'):
            m = re.fullmatch(r'\.asciz\s+"((?:[^"\\]|\\.)*)"\s*(;.*)?', code)
            if not m:
                raise AsmError('line %d: bad .asciz' % lineno)
            data = m.group(1).encode().decode('unicode_escape').encode('latin-1') + b'\0'
            data += b'\0' * (-len(data) % 4)
            stmts.append((lineno, addr, '.bytes', data))
            addr += len(data)
            continue
        mnemonic, _, rest = code.partition(' ')
        stmts.append((lineno, addr, mnemonic.lower(), [a.strip() for a in rest.split(',') if a.strip()]))
        addr += 4
    return stmts, labels


def value(text, labels):
    text = text.strip()
    neg = text.startswith('-')
    name = text[1:] if neg else text
    if name in labels:
        v = labels[name]
    else:
        try:
            v = int(name, 0)
        except ValueError:
            raise AsmError('unknown value %r' % text)
    return -v if neg else v


def assemble(source):
    stmts, labels = parse(source.splitlines())
    out = bytearray()
    for lineno, addr, op, args in stmts:
        try:
            if op == '.bytes':
                out += args
                continue
            if op == '.word':
                out += struct.pack('<I', value(args[0], labels) & 0xFFFFFFFF)
                continue
            if op not in OPS:
                raise AsmError('unknown instruction %s' % op)
            w = OPS[op] << 24
            if op in ('addi', 'st'):
                imm = value(args[2], labels)
                if not -32768 <= imm <= 65535:
                    raise AsmError('immediate out of range')
                w |= reg(args[0]) << 20 | reg(args[1]) << 16 | (imm & 0xFFFF)
            elif op == 'b':
                off = (value(args[0], labels) - addr) // 4
                w |= off & 0xFFFFFF
            elif op == 'bnz':
                off = (value(args[1], labels) - addr) // 4
                if not -32768 <= off <= 32767:
                    raise AsmError('branch out of range')
                w |= reg(args[0]) << 16 | (off & 0xFFFF)
            elif op == 'br':
                w |= reg(args[0]) << 16
            elif op == 'trap':
                w |= value(args[0], labels) & 0xFFFFFF
            out += struct.pack('<I', w)
        except (AsmError, IndexError) as e:
            raise AsmError('line %d: %s' % (lineno, e))
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: toyasm.py SOURCE.s OUTPUT.elf')
    try:
        source = open(sys.argv[1]).read()
        words = assemble(source)
        labels = parse(source.splitlines())[1]
    except AsmError as e:
        sys.exit('%s: %s' % (sys.argv[1], e))
    objcopy = os.environ.get('OBJCOPY', 'objcopy')
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, 'image.bin')
        with open(raw, 'wb') as f:
            f.write(words)
        subprocess.run([objcopy, '-I', 'binary', '-O', 'elf32-little',
                        '--rename-section', '.data=.text,alloc,load,readonly,code,contents',
                        '--add-symbol', '_start=.text:0,global,function']
                       + [a for name, addr in sorted(labels.items(), key=lambda kv: kv[1])
                          if name != '_start'
                          for a in ('--add-symbol', '%s=.text:%d,local' % (name, addr))]
                       + ['--set-start', '0', raw, os.path.abspath(sys.argv[2])],
                       check=True, cwd=tmp)


if __name__ == '__main__':
    main()
