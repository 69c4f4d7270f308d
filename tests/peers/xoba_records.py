#!/usr/bin/python3
"""Layout of the XOBA debug-interface records, built with ctypes from their
field lists (declaration order, natural alignment, LP64).

char[N] is a text array, bool one byte, pointers eight bytes. Prints one line
"<record> <size>" per record, each followed by one line
"<record>.<field> <offset> <size>" per field in declaration order.

Without an argument it lists the records of the debug interface; with
"simulation" the record of the simulation broker interfaces.
"""
import ctypes as c
import sys

u8, u16, u32, u64, i64 = c.c_uint8, c.c_uint16, c.c_uint32, c.c_uint64, c.c_int64
boolean = c.c_bool
ptr = c.c_void_p


def text(n):
    return c.c_char * n


T = text(1024)
RECORDS = []


def record(name, fields):
    cls = type(name, (c.Structure,), {"_fields_": fields})
    RECORDS.append(cls)
    return cls


Addr = record("XOBAAddr_t", [("space", u32), ("address", u64)])
AddrComplete = record("XOBAAddrComplete_t", [("overlay", u32), ("location", Addr)])

record("XOBATargetInfo_t", [
    ("id", u32), ("targetName", T), ("instanceName", T), ("version", T),
    ("description", T), ("componentType", T), ("numberOfParameters", u32),
    ("executesSoftware", boolean), ("isHardwareModel", u32), ("systemName", T),
    ("systemID", u32), ("systemDescription", T), ("canRunInBackground", boolean)])

record("XOBATargetFeatures_t", [
    ("targetName", T), ("targetVersion", T), ("nrBreakpointsAvailable", u32),
    ("fOverlaySupportAvailable", boolean), ("fProfilingAvailable", boolean),
    ("nrResetLevels", u32), ("nrExecModes", u32), ("nrExceptions", u32),
    ("nrMemSpaces", u32), ("nrRegisterGroups", u32), ("nrPipeStages", u32),
    ("nPCRegNum", u32), ("handledBreakpoints", u16), ("nrOfHWThreads", u32),
    ("nExtendedTargetFeaturesRegNumValid", boolean),
    ("nExtendedTargetFeaturesRegNum", u32), ("canonicalRegisterDescription", T),
    ("canonicalMemoryDescription", T),
    ("canCompleteMultipleInstructionsPerCycle", boolean)])

record("XOBARegGroup_t", [
    ("groupID", u32), ("description", T), ("numRegsInGroup", u32), ("name", T),
    ("isPseudo", boolean)])
Details = record("XOBARegDetails_t", [("type", u32), ("count", u32)])
Symbols = record("XOBARegSymbols_t", [("numSymbols", u32), ("symbols", ptr)])
record("XOBARegInfo_t", [
    ("name", T), ("description", T), ("regNumber", u32), ("bitsWide", u32),
    ("hasSideEffects", u32), ("details", Details), ("display", u32),
    ("symbols", Symbols), ("fpFormat", T), ("lsbOffset", u32), ("dwarfIndex", u32),
    ("isProfiled", boolean), ("isPipeStageField", boolean), ("threadID", u32),
    ("attribute", u32), ("canonicalRegisterNumber", u32)])
record("XOBAReg_t", [
    ("regNumber", u32), ("bytes", u8 * 16), ("offset128", u16),
    ("isUndefined", boolean), ("attribute", u32)])

record("XOBAMemSpaceInfo_t", [
    ("name", T), ("description", T), ("memSpaceId", u32), ("bitsPerMau", u32),
    ("maxAddress", u64), ("nrMemBlocks", u32), ("isProgramMemory", u32),
    ("minAddress", u64), ("isVirtualMemory", u32), ("isCache", u32),
    ("endianness", u8), ("invariance", u8), ("dwarfMemSpaceId", u32),
    ("canonicalMemoryNumber", u32)])
record("XOBAMemBlockInfo_t", [
    ("name", T), ("description", T), ("id", u16), ("parentID", u16),
    ("startAddr", u64), ("endAddr", u64), ("cyclesToAccess", u32),
    ("readWrite", u32), ("supportedMultiplesOfMAU", u32 * 32), ("endianness", u8),
    ("invariance", u8)])
record("XOBACacheInfo_t", [
    ("cacheLineSize", u16), ("cacheTagBits", u16), ("associativity", u16),
    ("writeThrough", boolean)])

record("XOBAExecMode_t", [("number", u32), ("name", T)])
record("XOBAResetLevel_t", [("number", u32), ("name", T)])
record("XOBAException_t", [("number", u32), ("name", T), ("vector", Addr)])
record("XOBAPipeStage_t", [
    ("id", u32), ("name", T), ("reserved", u32), ("contentInfoRegisterId", u32)])
record("XOBAPipeStageField_t", [("pipeStageId", u32), ("registerId", u32)])

Condition = record("XOBABptCondition_t", [
    ("conditionOperator", u32), ("comparisonValue", u64), ("threadID", u32),
    ("ignoreCount", u32), ("bitwidth", u32)])
Request = record("XOBABptRequest_t", [
    ("address", AddrComplete), ("sizeOfAddressRange", u64), ("enabled", u32),
    ("conditions", T), ("useFormalCondition", boolean), ("formalCondition", Condition),
    ("type", u32), ("regNumber", u32), ("temporary", u32), ("triggerType", u8),
    ("continueExecution", u32)])
record("XOBABptDescription_t", [("bptNumber", u32), ("bptInfo", Request)])

record("XOBAParameterInfo_t", [
    ("id", u32), ("name", T), ("dataType", u32), ("description", T),
    ("isRunTime", u32), ("minValue", i64), ("maxValue", i64),
    ("defaultValue", i64), ("defaultString", T)])
record("XOBAParameterValue_t", [
    ("parameterID", u32), ("dataType", u32), ("intValue", i64), ("stringValue", T)])
record("XOBAFactoryErrorMessage_t", [
    ("errorCode", u32), ("erroneousParameterId", u32), ("message", text(16384)),
    ("severity", u32)])


SIMULATION_RECORDS = [
    type("XOBASimulationInfo_t", (c.Structure,), {"_fields_": [
        ("id", u32), ("name", T), ("description", T)]}),
]


def main():
    assert c.sizeof(c.c_void_p) == 8, "the records are laid out for LP64"
    group = sys.argv[1] if len(sys.argv) > 1 else "debug"
    records = {"debug": RECORDS, "simulation": SIMULATION_RECORDS}[group]
    for cls in records:
        print(cls.__name__, c.sizeof(cls))
        for name, _ in cls._fields_:
            d = getattr(cls, name)
            print("%s.%s %d %d" % (cls.__name__, name, d.offset, d.size))


if __name__ == "__main__":
    main()
