// The disassembler service. A range is read with the instance's own
// memory_read: enough bytes for count lines of the mode's longest opcode,
// never past the space's end nor past a bound, and cut at the first byte the
// read reports as failed, so the delegate sees only bytes that are real.
#include "tarvo/services/TarvoInstanceDisassembler.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include <algorithm>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kSpaceId = N::make("spaceId");
constexpr N kAddress = N::make("address");
constexpr N kMaxAddr = N::make("maxAddr");
constexpr N kAttrib = N::make("attrib");
constexpr N kCount = N::make("count");
constexpr N kMode = N::make("mode");
constexpr N kOpcode = N::make("opcode");
constexpr N kContext = N::make("context");
constexpr N kInstId = N::make("instId");
constexpr N kByteWidth = N::make("byteWidth");
constexpr N kData = N::make("data");
constexpr N kError = N::make("error");
constexpr N kName = N::make("name");
constexpr N kDescription = N::make("description");
constexpr N kAddr = N::make("addr");
constexpr N kDisass = N::make("disass");
constexpr uint64_t kNone = ~uint64_t{0};

const char* const kInstIdArg =
    R"("instId":{"description":"Opaque number uniquely identifying the instance.","type":"NumberU64"})";
const char* const kModeArg = R"("mode":{"description":"One of the listed modes, or \"Current\".","type":"String"})";

std::string info(const char* description, const std::string& args, const char* errors, const char* retvalType)
{
    return std::string(R"({"description":")") + description + R"(","args":{)" + kInstIdArg + args + R"(},"errors":[)" +
        errors + R"(],"retval":{"description":"See description.","type":")" + retvalType + R"("}})";
}

void readOptionalMap(TarvoReceivedRequest& request, const N& name, TarvoValueMap& out)
{
    if (tarvo_find_argument(request, name))
        tarvo_with_argument_rule(name, [&] { request.reader.readObjectIntoMap(out); });
}

void writeLine(TarvoU64JsonWriter& w, const DisassemblyLine& line)
{
    auto o = w.beginObject();
    o.member(kAddr, line.addr);
    o.member(kOpcode, line.opcode);
    o.member(kDisass, line.disass);
}

// The bytes packed lowest address first into words.
std::vector<uint64_t> firstBytes(const std::vector<uint64_t>& words, uint64_t bytes)
{
    std::vector<uint64_t> out((bytes + 7) / 8, 0);
    for (uint64_t i = 0; i < bytes && i / 8 < words.size(); ++i)
        out[i / 8] |= ((words[i / 8] >> (8 * (i % 8))) & 0xFF) << (8 * (i % 8));
    return out;
}

} // namespace

TarvoInstanceDisassembler::TarvoInstanceDisassembler(TarvoInstance* inst)
{
    tarvo_logger_init(logger, "");
    if (inst)
        attachTo(inst);
}

void TarvoInstanceDisassembler::attachTo(TarvoInstance* inst)
{
    instance = inst;
    logger.name = inst->instanceInfo.instName;
    const char* const typeName = "TarvoInstanceDisassembler";
    auto& d = inst->functionDecoder;
    d.registerFunction(this, "disassembler_getModes", &TarvoInstanceDisassembler::impl_disassembler_getModes,
                       info("Lists the disassembly modes; empty when the target does not disassemble.", "",
                            R"("E_unknown_instance_id")", "DisassemblyMode[]"),
                       typeName);
    d.registerFunction(this, "disassembler_getCurrentMode",
                       &TarvoInstanceDisassembler::impl_disassembler_getCurrentMode,
                       info("The mode best suited to the memory around the current program counter; empty when the "
                            "target does not disassemble.",
                            "", R"("E_unknown_instance_id")", "String"),
                       typeName);
    d.registerFunction(
        this, "disassembler_getDisassembly", &TarvoInstanceDisassembler::impl_disassembler_getDisassembly,
        info("Disassembles at most count lines from address; the last element is a trailer whose addr is where to "
             "continue.",
             std::string(R"(,"spaceId":{"description":"Memory space.","type":"NumberU64"},)"
                         R"("address":{"description":"First address.","type":"NumberU64"},)"
                         R"("maxAddr":{"description":"Disassembly stops at or shortly after this address.",)"
                         R"("type":"NumberU64","optional":true,"defval":18446744073709551615},)"
                         R"("attrib":{"description":"Transaction attributes of the memory read.","type":"Object",)"
                         R"("optional":true},)"
                         R"("count":{"description":"Maximum number of lines, greater than 0.","type":"NumberU64"},)") +
                 kModeArg,
             R"("E_unknown_instance_id","E_unknown_memory_space_id","E_data_size_error",)"
             R"("E_unknown_disassembly_mode","E_address_out_of_range","E_unaligned_access",)"
             R"("E_unsupported_attribute_name","E_unsupported_attribute_value",)"
             R"("E_unsupported_attribute_combination")",
             "DisassemblyLine[]"),
        typeName);
    d.registerFunction(
        this, "disassembler_disassembleOpcode", &TarvoInstanceDisassembler::impl_disassembler_disassembleOpcode,
        info("Disassembles one opcode given in 64-bit units, little-endian.",
             std::string(R"(,"address":{"description":"Address of the opcode, 0 when unknown.","type":"NumberU64"},)"
                         R"("opcode":{"description":"The opcode.","type":"NumberU64[]"},)"
                         R"("context":{"description":"Further instance- and mode-specific information.",)"
                         R"("type":"Object","optional":true},)") +
                 kModeArg,
             R"("E_unknown_instance_id","E_unknown_disassembly_mode")", "DisassemblyLine"),
        typeName);
}

void TarvoInstanceDisassembler::addMode(const std::string& name, const std::string& description,
                                        uint64_t maxOpcodeBytes)
{
    modes.push_back({name, description, std::max<uint64_t>(maxOpcodeBytes, 1)});
}

TarvoErrorCode TarvoInstanceDisassembler::resolveMode(std::string& mode, bool& found)
{
    if (mode == "Current") {
        found = true;
        return getCurrentMode(mode);
    }
    found = std::any_of(modes.begin(), modes.end(), [&](const DisassemblyMode& m) { return m.name == mode; });
    return E_ok;
}

void TarvoInstanceDisassembler::resolveOrFail(std::string& mode)
{
    bool found = false;
    // The delegate's code for "Current" is not examined: the string as it left it is used.
    (void)resolveMode(mode, found);
    if (!found)
        services::fail(E_unknown_disassembly_mode, "mode is not supported");
}

uint64_t TarvoInstanceDisassembler::bytesPerLine(const std::string& mode) const
{
    uint64_t bytes = 0;
    for (const DisassemblyMode& m : modes)
        if (m.name == mode)
            bytes = std::max(bytes, m.maxOpcodeBytes);
    return bytes ? bytes : 8;
}

uint64_t TarvoInstanceDisassembler::spaceMaxAddr(uint64_t spaceId)
{
    TarvoCallRequest call;
    call.beginRequest("memory_getMemorySpaces", instance->getInstId());
    call.params().member(kInstId, instance->getInstId());
    try {
        if (!instance->callContext.callFunction(call, false))
            return kNone;
        TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
        std::vector<MemorySpaceInfo> spaces;
        tarvo_read_array(reader, spaces, [](TarvoU64JsonReader& r, MemorySpaceInfo& s) { readMemorySpaceInfo(r, s); });
        for (const MemorySpaceInfo& s : spaces)
            if (s.spaceId == spaceId)
                return s.maxAddr;
    } catch (const TarvoErrorException&) {
        // Unknown: memory_read itself bounds the access.
    }
    return kNone;
}

void TarvoInstanceDisassembler::impl_disassembler_getModes(TarvoReceivedRequest& request)
{
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const DisassemblyMode& m : modes) {
            auto o = w.beginObject();
            o.member(kName, m.name);
            o.member(kDescription, m.description);
            o.end();
            array.element();
        }
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceDisassembler::impl_disassembler_getCurrentMode(TarvoReceivedRequest& request)
{
    std::string mode;
    services::check(getCurrentMode(mode), "Failed to get the current disassembly mode");
    request.beginResponse().putString(mode);
    services::sendResult(*instance, request);
}

void TarvoInstanceDisassembler::impl_disassembler_getDisassembly(TarvoReceivedRequest& request)
{
    uint64_t spaceId = 0;
    uint64_t address = 0;
    uint64_t maxAddr = kNone;
    TarvoValueMap attrib;
    uint64_t count = 0;
    tarvo::impl::readMandatoryU64Argument(request, kSpaceId, spaceId);
    tarvo::impl::readMandatoryU64Argument(request, kAddress, address);
    tarvo_read_optional_argument(request, kMaxAddr, maxAddr);
    const bool hasAttrib = tarvo_find_argument(request, kAttrib);
    readOptionalMap(request, kAttrib, attrib);
    tarvo::impl::readMandatoryU64Argument(request, kCount, count);
    if (count == 0)
        services::fail(E_data_size_error, "Count must be non-zero");
    if (count > kMaxLines)
        services::fail(E_data_size_error, "Count must be at most 4096");
    std::string mode;
    tarvo::impl::readMandatoryStringArgument(request, kMode, mode);
    resolveOrFail(mode);

    // Reading count bytes, one per line, would leave a mode whose opcodes are
    // longer than a byte short of its lines (5 lines of 4-byte opcodes would
    // get 5 bytes: one line and the trailer). Enough bytes for count lines of
    // the mode's longest opcode are read instead, no more than kMaxReadBytes so
    // a large count does not make the memory service copy megabytes per call,
    // and not past the space's end, which would fail the whole read.
    uint64_t bytes = std::min(count * bytesPerLine(mode), kMaxReadBytes);
    const uint64_t spaceEnd = spaceMaxAddr(spaceId);
    if (address <= spaceEnd)
        bytes = std::min(bytes, spaceEnd - address == kNone ? kNone : spaceEnd - address + 1);
    TarvoCallRequest read;
    read.beginRequest("memory_read", instance->getInstId());
    {
        auto p = read.params();
        p.member(kInstId, instance->getInstId());
        p.member(kSpaceId, spaceId);
        p.member(kAddress, address);
        p.member(kByteWidth, uint64_t{1});
        p.member(kCount, bytes);
        // the memory is read with the caller's transaction attributes
        if (hasAttrib) {
            p.writer->putMemberName(kAttrib);
            p.writer->putValueMap(attrib);
            p.countMember();
        }
    }
    // An error answer leaves here and is answered with its code and text.
    instance->callContext.callFunction(read, true);
    std::vector<uint64_t> data;
    std::vector<uint64_t> errors;
    {
        TarvoU64JsonReader reader(read.resultBegin, read.resultEnd);
        ObjectReader result;
        reader.openObject(result);
        tarvo_read_member(result, kData, data);
        try {
            tarvo_read_member(result, kError, errors);
        } catch (const TarvoErrorUnknownMember&) {
            // No failed bytes.
        }
    }
    // The read's error list is not ignored: the bytes from the first failed
    // one on hold no memory contents, and disassembling them would show
    // instructions that are not there.
    uint64_t good = bytes;
    for (size_t i = 0; i + 1 < errors.size(); i += 2)
        if (errors[i] >= address)
            good = std::min(good, errors[i] - address);
    data = firstBytes(data, std::min<uint64_t>(good, data.size() * 8));

    std::vector<DisassemblyLine> lines;
    services::check(getDisassembly(address, mode, data, count, maxAddr, lines), "Failed to get the disassembly");
    TarvoU64JsonWriter& w = request.beginResponse();
    {
        auto array = w.beginArray();
        for (const DisassemblyLine& line : lines) {
            writeLine(w, line);
            array.element();
        }
    }
    services::sendResult(*instance, request);
}

void TarvoInstanceDisassembler::impl_disassembler_disassembleOpcode(TarvoReceivedRequest& request)
{
    uint64_t address = 0;
    std::vector<uint64_t> opcode;
    TarvoValueMap context;
    std::string mode;
    tarvo::impl::readMandatoryU64Argument(request, kAddress, address);
    tarvo_with_argument_rule(kOpcode, [&] { tarvo_seek_argument(request, kOpcode).readU64Array(opcode); });
    readOptionalMap(request, kContext, context);
    tarvo::impl::readMandatoryStringArgument(request, kMode, mode);
    resolveOrFail(mode);
    DisassemblyLine line;
    services::check(disassembleOpcode(opcode, address, mode, context, line),
                    "Failed to get the current opcode disassembly");
    writeLine(request.beginResponse(), line);
    services::sendResult(*instance, request);
}

} // namespace tarvo::r0main
