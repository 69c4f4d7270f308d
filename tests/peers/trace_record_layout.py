#!/usr/bin/python3
"""Independent check of trace event records as a plug-in receives them.

From the field list alone (type code, size, maximum size) and the class mask,
computes where every selected field must lie in a record: the 2-byte class id
first, then the selected fields packed in index order, a variable-length field
as a 2-byte length word followed by its reserved data area. Compares that
with the layout the plug-in was told and unpacks every dumped record with
struct, comparing each value with what was fired (text cut to the reserved
size with its terminating NUL).

usage: trace_record_layout.py SPEC.json LAYOUT.txt RECORDS.bin
"""
import json
import struct
import sys

STRING = 5
FIXED = {1: "B", 2: "H", 4: "I", 8: "Q"}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def expected_layout(fields, mask):
    offset = 2
    out = []
    for i, f in enumerate(fields):
        if i >= 32 or not (mask >> i) & 1:
            continue
        if f["size"] == 0:
            out.append((i, offset + 2))
            offset += 2 + f["maxSize"]
        else:
            out.append((i, offset))
            offset += f["size"]
    return out, offset


def read_layout(path):
    cls = None
    fields = []
    with open(path) as fh:
        for line in fh:
            parts = line.split()
            if parts[0] == "class":
                cls = tuple(int(p) for p in parts[1:])
            elif parts[0] == "field":
                fields.append((parts[1],) + tuple(int(p) for p in parts[2:]))
    return cls, fields


def read_records(path):
    data = open(path, "rb").read()
    pos = 0
    recs = []
    while pos < len(data):
        if pos + 8 > len(data):
            fail("truncated record size at offset %d" % pos)
        (size,) = struct.unpack_from("=Q", data, pos)
        pos += 8
        if pos + size > len(data):
            fail("record at offset %d runs past the dump" % pos)
        recs.append(data[pos:pos + size])
        pos += size
    return recs


def check_value(rec, f, off, value, where):
    if f["size"] == 0:
        (length,) = struct.unpack_from("=H", rec, off - 2)
        reserved = f["maxSize"]
        area = rec[off:off + reserved]
        if f["type"] == STRING:
            text = value.encode()
            want_len = len(text) + 1
            if want_len > reserved:
                want_len = reserved
                want = text[:reserved - 1] + b"\0" if reserved else b""
            else:
                want = text + b"\0"
        else:
            want = bytes(value)[:reserved]
            want_len = len(want)
        if length != want_len:
            fail("%s: length word %d, expected %d" % (where, length, want_len))
        if area[:length] != want:
            fail("%s: data %r, expected %r" % (where, area[:length], want))
        return
    size = f["size"]
    if size not in FIXED:
        fail("%s: no struct format for size %d" % (where, size))
    code = FIXED[size]
    if f["type"] == 1:
        code = code.lower()
    (got,) = struct.unpack_from("=" + code, rec, off)
    want = value
    if f["type"] != 1:
        want = value & ((1 << (8 * size)) - 1)
    if got != want:
        fail("%s: value %r, expected %r" % (where, got, want))


def main():
    spec = json.load(open(sys.argv[1]))
    fields = spec["fields"]
    mask = spec["mask"]
    layout, size = expected_layout(fields, mask)
    cls, told = read_layout(sys.argv[2])
    if cls is None:
        fail("layout has no class line")
    class_id, record_size, num_fields = cls
    if record_size != size:
        fail("record size %d, expected %d" % (record_size, size))
    if len(told) != len(layout):
        fail("%d fields told, expected %d" % (len(told), len(layout)))
    for k, ((index, off), t) in enumerate(zip(layout, told)):
        name, t_index, t_type, t_size, t_max, t_off, t_pos = t
        f = fields[index]
        if (name, t_index, t_type, t_size) != (f["name"], index, f["type"], f["size"]):
            fail("field %d told as %r" % (k, t))
        if t_max != (f["maxSize"] or f["size"]):
            fail("field %s maximum size %d" % (name, t_max))
        if t_off != off or t_pos != k:
            fail("field %s at offset %d position %d, expected %d and %d" % (name, t_off, t_pos, off, k))
    recs = read_records(sys.argv[3])
    events = spec["events"]
    if len(recs) != len(events):
        fail("%d records, expected %d" % (len(recs), len(events)))
    for n, (rec, values) in enumerate(zip(recs, events)):
        if len(rec) != size:
            fail("record %d has %d bytes, expected %d" % (n, len(rec), size))
        (rid,) = struct.unpack_from("=H", rec, 0)
        if rid != class_id:
            fail("record %d class id %d, expected %d" % (n, rid, class_id))
        for index, off in layout:
            check_value(rec, fields[index], off, values[index], "record %d field %s" % (n, fields[index]["name"]))
    print("OK %d records of %d bytes, %d fields" % (len(recs), size, num_fields))


if __name__ == "__main__":
    main()
