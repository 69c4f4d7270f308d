#!/usr/bin/python3
"""Independent check of the encoded Tarvo records, from their member tables below.

Input lines: "<record type>\t<record fields as JSON>\t<words as hex, space separated>".
For each line the checker decodes the words on its own, builds the member list
that the record's member table gives (order, members left out at their
defaults) from the fields, and compares names, order and values.
Prints "OK <count>" and exits 0, or prints the failures and exits 1.
"""
import json
import struct
import sys

M64 = (1 << 64) - 1


class Bad(Exception):
    pass


def need(i, end):
    if i >= end:
        raise Bad("out of data at word %d" % i)


def text(words, first_byte, n):
    raw = b"".join(struct.pack("<Q", w) for w in words)
    return raw[first_byte:first_byte + n].decode("latin-1")


def decode(words, i, end):
    """Returns (value, next index). Objects are lists of [name, value]."""
    need(i, end)
    w = words[i]
    m4, m8 = w >> 60, w >> 56
    if m4 in (0x0, 0xF):
        return w, i + 1
    if m4 == 0x1:
        return (w | 0xE000000000000000) - (1 << 64), i + 1
    if 0x2 <= m4 <= 0x7:
        n = w & 0xFF
        size = (n >> 3) + 1
        need(i + size - 1, end)
        return text(words[i:i + size], 1, n), i + size
    if m8 == 0x80:
        n = w & ((1 << 56) - 1)
        need(i + n, end + 1)
        return list(words[i + 1:i + 1 + n]), i + 1 + n
    if m8 in (0xA0, 0xB0):
        size = w & ((1 << 56) - 1)
        need(i + size - 1, end)
        count = words[i + 1]
        j, stop, items = i + 2, i + size, []
        while j < stop:
            if m8 == 0xB0:
                name, j = decode(words, j, stop)
                if not isinstance(name, str):
                    raise Bad("member name is not a string")
                value, j = decode(words, j, stop)
                items.append([name, value])
            else:
                value, j = decode(words, j, stop)
                items.append(value)
        if j != stop or len(items) != count:
            raise Bad("container at %d: size or count disagrees" % i)
        return items, stop
    if m8 == 0xC0:
        need(i + 1, end)
        return words[i + 1], i + 2
    if m8 == 0xC1:
        need(i + 1, end)
        v = words[i + 1]
        return v - (1 << 64) if v >> 63 else v, i + 2
    if m8 == 0xCC:
        n = w & ((1 << 56) - 1)
        size = (n + 7) // 8 + 1
        need(i + size - 1, end)
        return text(words[i + 1:i + size], 0, n), i + size
    if m8 == 0xCD:
        return None, i + 1
    if m8 in (0xCE, 0xCF):
        return m8 == 0xCF, i + 1
    raise Bad("unexpected word 0x%016X" % w)


def opt(out, name, value, keep):
    if keep:
        out.append([name, value])


def value_map(m):
    return [[k, m[k]] for k in sorted(m, key=lambda s: s.encode("latin-1"))]


def enum_element(e):
    out = [["value", e["value"]]]
    opt(out, "symbol", e["symbol"], e["symbol"] != "")
    opt(out, "description", e["description"], e["description"] != "")
    return out


def enums(out, lst):
    opt(out, "enums", [enum_element(e) for e in lst], len(lst) > 0)


def parameter_info(f):
    out = []
    opt(out, "defaultData", f["defaultData"], f["defaultData"])
    opt(out, "defaultString", f["defaultString"], f["defaultString"] != "")
    opt(out, "min", f["min"], f["min"])
    opt(out, "max", f["max"], f["max"])
    opt(out, "initOnly", True, f["initOnly"])
    opt(out, "topology", True, f["topology"])
    return out


def register_info(f):
    out = []
    opt(out, "canonicalRn", f["canonicalRn"], f["hasCanonicalRn"])
    opt(out, "lsbOffset", f["lsbOffset"], f["lsbOffset"] != M64)
    opt(out, "writeMask", f["writeMask"], f["writeMask"])
    opt(out, "resetData", f["resetData"], f["resetData"])
    opt(out, "resetString", f["resetString"], f["resetString"] != "")
    opt(out, "addressOffset", f["addressOffset"], f["hasAddressOffset"])
    out.append(["breakpointSupport", f["breakpointSupport"]])
    return out


def resource_info(f):
    out = []
    opt(out, "rscId", f["rscId"], not (f["isParameter"] and f["rscId"] == M64))
    out += [["name", f["name"]], ["cname", f["cname"]]]
    opt(out, "description", f["description"], f["description"] != "")
    opt(out, "format", f["format"], f["format"] != "")
    out.append(["bitWidth", f["bitWidth"]])
    opt(out, "type", f["type"], f["type"] != "")
    enums(out, f["enums"])
    opt(out, "rwMode", f["rwMode"], f["rwMode"] != "")
    opt(out, "subRscId", f["subRscId"], f["subRscId"] != M64)
    opt(out, "tags", value_map(f["tags"]), f["tags"])
    opt(out, "parentRscId", f["parentRscId"], f["parentRscId"] != M64)
    if f["isParameter"]:
        out.append(["parameterInfo", parameter_info(f["parameterInfo"])])
    if f["isRegister"]:
        out.append(["registerInfo", register_info(f["registerInfo"])])
    return out


def instance_info(f):
    out = [["instId", f["instId"]], ["instName", f["instName"]], ["connectionInfo", f["connectionInfo"]]]
    opt(out, "properties", value_map(f["properties"]), f["properties"])
    return out


def attribute_info(f):
    out = [["type", f["type"]]]
    opt(out, "description", f["description"], f["description"] != "")
    enums(out, f["enums"])
    opt(out, "optional", True, f["optional"])
    opt(out, "defval", f["defval"], f["defval"] is not None)
    return out


def attribute_map(m):
    return [[k, attribute_info(v)] for k, v in value_map(m)]


def event_field_info(f):
    out = [["name", f["name"]], ["type", f["type"]], ["size", f["size"]]]
    opt(out, "description", f["description"], f["description"] != "")
    enums(out, f["enums"])
    return out


def event_source_info(f):
    out = [["name", f["name"]], ["fields", [event_field_info(x) for x in f["fields"]]], ["evSrcId", f["evSrcId"]]]
    opt(out, "description", f["description"], f["description"] != "")
    opt(out, "format", f["format"], f["format"] != "")
    opt(out, "counter", True, f["counter"])
    opt(out, "hasSideEffects", True, f["hasSideEffects"])
    opt(out, "options", attribute_map(f["options"]), f["options"])
    return out


def event_data(f):
    out = []
    opt(out, "fields", value_map(f["fields"]), f["hasFields"])
    out += [["time", f["time"]], ["esInfoId", f["esInfoId"]]]
    return out


COUNTER_MODE = ["overflowReload", "overflowDisableTrace", "overflowStopSim", "overflowTrace", "nonOverflowTrace"]


def event_stream_info(f):
    out = [["sInstId", f["sInstId"]]]
    opt(out, "evSrcId", f["evSrcId"], f["evSrcId"] != M64)
    opt(out, "evSrcName", f["evSrcName"], f["evSrcName"] != "")
    opt(out, "fields", f["fields"], f["hasFields"])
    opt(out, "options", value_map(f["options"]), f["options"])
    opt(out, "disable", True, f["disable"])
    opt(out, "counter", True, f["counter"])
    if f["hasCounterMode"]:
        out.append(["counterMode", [[k, True] for k in COUNTER_MODE if f["counterMode"][k]]])
    opt(out, "ecFunc", f["ecFunc"], f["ecFunc"] != "")
    opt(out, "ecInstId", f["ecInstId"], f["ecInstId"] != M64)
    opt(out, "startVal", f["startVal"], f["startVal"] != M64)
    opt(out, "stop", True, f["stop"])
    opt(out, "syncEc", True, f["syncEc"])
    opt(out, "esId", f["esId"], f["esId"] != M64)
    return out


def event_buffer_info(f):
    return [["evBufId", f["evBufId"]], ["eventStreamInfos", [event_stream_info(s) for s in f["eventStreamInfos"]]]]


def memory_space_info(f):
    out = [["spaceId", f["spaceId"]], ["name", f["name"]]]
    opt(out, "description", f["description"], f["description"] != "")
    opt(out, "minAddr", f["minAddr"], f["minAddr"] != 0)
    opt(out, "maxAddr", f["maxAddr"], f["maxAddr"] != M64)
    opt(out, "canonicalMsn", f["canonicalMsn"], f["canonicalMsn"] != M64)
    opt(out, "endianness", f["endianness"], f["endianness"] != "")
    opt(out, "attrib", attribute_map(f["attrib"]), f["attrib"])
    opt(out, "attribDefaults", value_map(f["attribDefaults"]), f["attribDefaults"])
    opt(out, "supportedByteWidths", f["supportedByteWidths"], f["supportedByteWidths"] != M64)
    return out


def table_column_info(f):
    out = [["name", f["name"]], ["description", f["description"]], ["type", f["type"]], ["bitWidth", f["bitWidth"]]]
    for k in ("rwMode", "format", "formatShort", "formatLong"):
        opt(out, k, f[k], f[k] != "")
    return out


def table_info(f):
    out = [["name", f["name"]], ["description", f["description"]], ["tableId", f["tableId"]],
           ["columns", [table_column_info(c) for c in f["columns"]]], ["minIndex", f["minIndex"]],
           ["maxIndex", f["maxIndex"]]]
    for k in ("indexFormatHint", "formatShort", "formatLong"):
        opt(out, k, f[k], f[k] != "")
    return out


def breakpoint_info(f):
    t = f["type"]
    out = [["bptId", f["bptId"]], ["instId", f["instId"]], ["type", t]]
    if t in ("code", "data"):
        out += [["address", f["address"]], ["spaceId", f["spaceId"]]]
        opt(out, "size", f["size"], f["size"] != 0)
    opt(out, "rwMode", f["rwMode"], t in ("data", "register") and f["rwMode"] != "")
    opt(out, "rscId", f["rscId"], t == "register")
    opt(out, "dontStop", True, f["dontStop"])
    opt(out, "noCallback", True, f["noCallback"])
    opt(out, "conditions", value_map(f["conditions"]), f["conditions"])
    if t == "opcode":
        out.append(["opcodeInfo", [["pattern", f["pattern"]], ["mask", f["mask"]],
                                   ["instructionSet", f["instructionSet"]]]])
    return out


def breakpoint_condition_info(f):
    out = [["name", f["name"]], ["type", f["type"]], ["description", f["description"]]]
    opt(out, "bptTypes", f["bptTypes"], f["bptTypes"])
    return out


def breakpoint_action(f):
    out = [["action", f["action"]]]
    opt(out, "esId", f["esId"], f["esId"] != M64)
    return out


def resource_group_info(f):
    out = [["name", f["name"]], ["cname", f["cname"]]]
    opt(out, "description", f["description"], f["description"] != "")
    out.append(["resourceList", f["rscIds"]])
    return out


def resource_read_result(f):
    out = [["data", f["data"]]]
    opt(out, "strings", f["strings"], f["strings"])
    opt(out, "undefinedBits", f["undefinedBits"], f["undefinedBits"])
    opt(out, "error", f["error"], f["error"])
    return out


def resource_write_result(f):
    out = []
    opt(out, "error", f["error"], f["error"])
    return out


EXPECTED = {
    "InstanceInfo": instance_info,
    "ResourceInfo": resource_info,
    "EventSourceInfo": event_source_info,
    "AttributeInfo": attribute_info,
    "EventData": event_data,
    "EventStreamInfo": event_stream_info,
    "EventBufferInfo": event_buffer_info,
    "MemorySpaceInfo": memory_space_info,
    "TableInfo": table_info,
    "BreakpointInfo": breakpoint_info,
    "BreakpointConditionInfo": breakpoint_condition_info,
    "BreakpointAction": breakpoint_action,
    "ResourceGroupInfo": resource_group_info,
    "ResourceReadResult": resource_read_result,
    "ResourceWriteResult": resource_write_result,
}


def main():
    failures, count = [], 0
    for lineno, line in enumerate(sys.stdin, 1):
        line = line.rstrip("\n")
        if not line:
            continue
        kind, fields, hexwords = line.split("\t")
        words = [int(h, 16) for h in hexwords.split()]
        try:
            got, end = decode(words, 0, len(words))
            if end != len(words):
                raise Bad("%d words after the record" % (len(words) - end))
            want = EXPECTED[kind](json.loads(fields))
            if got != want:
                raise Bad("members differ:\n  got  %s\n  want %s" % (json.dumps(got), json.dumps(want)))
        except (Bad, KeyError) as e:
            failures.append("line %d (%s): %s" % (lineno, kind, e))
        count += 1
    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
