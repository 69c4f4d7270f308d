// ObjectLoader: format-loader registry, section mapping, packets and traces.
#include "foundation/text/GlobStyleMatch.h"
#include "loader/core/ObjectLoader.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "loader/formats/coff/ObjectLoaderFormatSpecificLoaderCOFFType.h"
#include "loader/core/LoaderText.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"
#include "loader/formats/hex/ObjectLoaderFormatSpecificLoaderHexType.h"
#include "loader/formats/in/ObjectLoaderFormatSpecificLoaderInType.h"
#include "loader/formats/srec/ObjectLoaderFormatSpecificLoaderSRecType.h"
#include "loader/formats/veriloghex/ObjectLoaderFormatSpecificLoaderVerilogHexType.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Offers an input file to the registered format loaders in turn and forwards what the accepting
// one finds to the client. loadFile opens the file and loadWithFormatLoaders runs the attempts; a
// format loader calls back into the put methods, which choose an address space by section name
// through findMemorySpaceForSection before they call the client. These calls share a section cache
// that lasts for one attempt. A loader that does not recognize the format passes control to the
// next one, while another loader error ends the load.
constexpr uint64_t kChunkBytes = 0x40000000;
// Tested in a section's flags when neither a mapping nor the name of a space decides where the
// section goes.
constexpr uint32_t kSectionFlagAlloc = 0x2;
// Stands in for a space id in putSymbol. A client could not tell a configured space with this id
// apart from it.
constexpr uint32_t kNoSpaceId = 0x7FFFFFFF;

// Passing a null pointer to printf's %s is undefined, so trace arguments that may be null go
// through here.
const char* orNull(const char* s) { return s ? s : "(NULL)"; }

// Matches the %lX conversions of the traces. Where unsigned long has 32 bits, the upper half of
// the value is not printed; delivered addresses are not affected.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

} // namespace

// Compares exactly, without trimming or folding case: "Yes" is true, while "yES", " 1" and the
// empty string are false.
bool parseBoolValue(const std::string& text)
{
    static const char* const kTrue[] = {"1",   "t",  "T",  "y",  "Y",    "yes",  "Yes",
                                        "YES", "on", "On", "ON", "true", "True", "TRUE"};
    for (const char* t : kTrue)
        if (text == t)
            return true;
    return false;
}

// Shifting a 64-bit value by 64 or more is undefined, hence the separate case. 16 bits give
// 0xFFFF, and 0 bits give a mask of 0, which turns each address into 0.
uint64_t ObjectLoader::maskFor(uint32_t addressBits)
{
    return addressBits >= 64 ? ~uint64_t(0) : ((uint64_t(1) << addressBits) - 1);
}

ObjectLoader::ObjectLoader(const ObjectLoaderMemoryConfig* memoryConfig, ObjectLoaderInterface* client)
    : client_(client)
{
    // Used when memoryConfig is null: a single space named "default" and no section mappings. It
    // passes through the same checks as a caller's configuration.
    builtinSpace_ = ObjectLoaderMemorySpace{0, 1, 1, 64, "default"};
    builtinConfig_ = ObjectLoaderMemoryConfig{1, &builtinSpace_, 0, nullptr, 0};
    // The configuration is referenced, not copied, and defaultSpace_ and the cached section
    // decisions point into it. It must stay alive and unchanged as long as this object is used,
    // since the checks below run just once.
    config_ = memoryConfig ? memoryConfig : &builtinConfig_;

    // A configuration with no spaces, a default index or a mapping index out
    // of range would read past its arrays, and a space with mauBytes 0 would
    // deliver empty packets without end; such a
    // configuration is refused here, before anything is loaded.
    if (config_->numMemorySpaces == 0 || !config_->memorySpaces)
        throw ObjectLoaderError("ObjectLoader: memory configuration has no address spaces");
    if (config_->defaultMemorySpaceIndex >= config_->numMemorySpaces)
        throw ObjectLoaderError("ObjectLoader: default address space index out of range");
    for (uint32_t i = 0; i < config_->numMemorySpaces; ++i)
        if (config_->memorySpaces[i].mauBytes == 0)
            throw ObjectLoaderError("ObjectLoader: address space '" +
                                    std::string(orNull(config_->memorySpaces[i].name)) + "' has mauBytes 0");
    if (config_->numSectionMappings && !config_->sectionMappings)
        throw ObjectLoaderError("ObjectLoader: memory configuration has no section mappings");
    for (uint32_t i = 0; i < config_->numSectionMappings; ++i) {
        const ObjectLoaderSectionMapping& m = config_->sectionMappings[i];
        if (!m.sectionPattern)
            throw ObjectLoaderError("ObjectLoader: section mapping without a pattern");
        // The index of an ignoring mapping may be anything, because findMemorySpaceForSection does
        // not read it.
        if (!m.ignore && m.memorySpaceIndex >= config_->numMemorySpaces)
            throw ObjectLoaderError("ObjectLoader: section mapping '" + std::string(m.sectionPattern) +
                                    "' names an address space index out of range");
    }
    defaultSpace_ = &config_->memorySpaces[config_->defaultMemorySpaceIndex];
    addressMask_ = maskFor(defaultSpace_->addressBits);

    // The order of registration is the order of the attempts, so a file that two formats would
    // accept goes to the one listed first. OBJECT_LOADER_VERBOSE is read after this block and
    // therefore cannot switch on the trace of these registrations.
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderELFType(), true, true);
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderSRecType(), true, true);
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderHexType(), true, true);
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderVerilogHexType(), true, true);
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderCOFFType(), true, true);
    registerObjectLoaderFormatSpecificLoader(new ObjectLoaderFormatSpecificLoaderInType(), true, true);

    std::string value;
    if (KVEnvironmentVariables::get_env_default("OBJECT_LOADER_VERBOSE", value, true)) {
        // An empty value turns on every trace bit. Otherwise base 0 accepts decimal, hexadecimal
        // and octal, so "0x10" and "16" mean the same, and text that is not a number gives 0.
        if (value.empty())
            verbose_ = ~uint32_t(0);
        else
            verbose_ = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    }
}

ObjectLoader::~ObjectLoader() = default;

// With owned set, the pointer is taken over into owned_; otherwise the caller must keep the loader
// alive as long as this object may use it. With append false the loader goes to the front and sees
// files before those already registered. A null loader returns null and changes nothing.
ObjectLoaderFormatSpecificLoader*
ObjectLoader::registerObjectLoaderFormatSpecificLoader(ObjectLoaderFormatSpecificLoader* loader, bool owned,
                                                       bool append)
{
    if (!loader)
        return nullptr;
    if (owned)
        owned_.emplace_back(loader);
    if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
        std::printf("ObjectLoader::registerObjectLoaderFormatSpecificLoader(%s);\n", loader->getName().c_str());
    if (append)
        registry_.push_back(loader);
    else
        registry_.insert(registry_.begin(), loader);
    // A loader holds one back pointer, so registering it with a second ObjectLoader redirects it
    // to that one.
    loader->objectLoader_ = this;
    return loader;
}

// Names are not checked for duplicates: the loader nearest the front of the registry wins, so one
// added with append false hides an older one of the same name from setLoaderParameter. Null when
// no name matches.
ObjectLoaderFormatSpecificLoader* ObjectLoader::findFormatSpecificLoader(const std::string& name) const
{
    for (ObjectLoaderFormatSpecificLoader* l : registry_)
        if (l->getName() == name)
            return l;
    return nullptr;
}

// Returns null for an unknown id. If two spaces share an id, the first in the configuration is
// returned.
const ObjectLoaderMemorySpace* ObjectLoader::findMemorySpaceById(uint32_t id) const
{
    for (uint32_t i = 0; i < config_->numMemorySpaces; ++i)
        if (config_->memorySpaces[i].id == id)
            return &config_->memorySpaces[i];
    return nullptr;
}

// Never returns. The text comes from errno, so nothing that may change errno should run between
// the failed call and this one. The call name "open" selects ObjectLoaderErrorCouldNotOpenFile;
// other names, and null, give a plain ObjectLoaderError.
void ObjectLoader::throwOpenError(const char* call)
{
    std::string message = std::string(call ? call : "") + ": " + std::strerror(errno);
    if (call && std::strcmp(call, "open") == 0)
        throw ObjectLoaderErrorCouldNotOpenFile(message);
    throw ObjectLoaderError(message);
}

// The file object lives only for this call, so a format loader must not keep a reference to it
// after its load returns. Both ways that opening can fail end in
// ObjectLoaderErrorCouldNotOpenFile.
void ObjectLoader::loadFile(const std::string& fileName)
{
    std::unique_ptr<RawFileInterface> file;
    // NotRegularFile derives from std::runtime_error, so its handler must come first or the
    // general one would catch it and lose the reason.
    try {
        file = std::make_unique<RawFileInterface>(fileName.c_str());
    } catch (const RawFileInterface::NotRegularFile&) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("ObjectLoader: loading file '%s'\n", fileName.c_str());
        throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName + "': not a regular file");
    } catch (const std::runtime_error&) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("ObjectLoader: loading file '%s'\n", fileName.c_str());
        throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName + "'");
    }
    loadWithFormatLoaders(*file);
}

// Splits the variable's value into items at ':' or ';' and each item at its first '='. "a=1;b"
// sets a to "1" and b to the empty string. A value therefore cannot contain ':' or ';', and an
// empty item, as after a trailing ';', is still passed on with an empty name.
void ObjectLoader::applyEnvironmentParameters(const std::string& variable, const std::string& loaderName)
{
    std::string value;
    if (!KVEnvironmentVariables::get_env_default(variable.c_str(), value, true)) {
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("Not found params in env-var %s\n", variable.c_str());
        return;
    }
    size_t start = 0;
    while (true) {
        size_t end = value.find_first_of(":;", start);
        std::string item = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = item.find('=');
        std::string name = eq == std::string::npos ? item : item.substr(0, eq);
        std::string v = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // A rejected item becomes a warning, so the items after it are still applied and the load
        // goes on.
        try {
            setLoaderParameter(loaderName, name, v);
        } catch (const ObjectLoaderError& e) {
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Err,
                            "Error setting parameter from environment variable %s:\n%s\n", variable.c_str(), e.what());
        }
        // Must be tested before start is advanced: npos + 1 wraps to 0 and would begin the value
        // again without end.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// The name "ObjectLoader" addresses this object itself and is tested before the registry, so a
// registered loader of that name cannot be reached here. Unknown loader names throw.
void ObjectLoader::setLoaderParameter(const std::string& loaderName, const std::string& parameterName,
                                      const std::string& value)
{
    if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
        std::printf("ObjectLoader::setLoaderParameter(\"%s\",\"%s\",\"%s\");\n", loaderName.c_str(),
                    parameterName.c_str(), value.c_str());
    if (loaderName == "ObjectLoader") {
        if (parameterName == "putPacketChunks") {
            // Takes a number rather than the words of parseBoolValue: "1" turns chunks on, while
            // "true" parses as 0 and turns them off.
            putPacketChunks_ = std::strtoll(value.c_str(), nullptr, 0) != 0;
            return;
        }
        throw ObjectLoaderError("ObjectLoader::setLoaderParameter: unknown loader parameter '" + parameterName + "'!");
    }
    ObjectLoaderFormatSpecificLoader* loader = findFormatSpecificLoader(loaderName);
    if (!loader)
        throw ObjectLoaderError("unknown loader '" + loaderName + "'");
    loader->setLoaderParameter(parameterName, value);
}

// The set decides whether a name is new, and the string collects the names in order of arrival for
// the message. Both must be changed together, or repeated names would be listed twice.
void ObjectLoader::addUnmappedSection(const char* sectionName)
{
    if (!sectionName || !unmappedSections_.insert(sectionName).second)
        return;
    if (!unmappedSectionList_.empty())
        unmappedSectionList_ += ", ";
    unmappedSectionList_ += sectionName;
}

// Returns after the first loader that succeeds. Whatever a loader has passed to the client before
// it throws is not taken back, so a client may have received part of a file when this fails.
void ObjectLoader::loadWithFormatLoaders(FileInterface& file)
{
    // Set before the environment is read, so that warnings about bad parameters reach the same
    // handler as those of the format loaders. A null warningHandler_ keeps the handler that is
    // already current.
    const pyx::ScopedLoaderWarningHandler warnings(warningHandler_);
    const std::string fileName = file.getFileName();
    // Finds out early whether the file can be positioned, because each attempt below depends on
    // rewinding it.
    if (fileSeek(file, 0, SEEK_END) != 0)
        throw ObjectLoaderError(fileName + " - system error message: " + std::strerror(errno));
    fileRewind(file);

    // Sections noted for an earlier file must not appear in this file's warning.
    unmappedSectionList_.clear();
    unmappedSections_.clear();
    std::string supported;
    // Read again at every load, so a putPacketChunks item in the environment overrides an earlier
    // setLoaderParameter call.
    applyEnvironmentParameters("OBJECT_LOADER_PARAMETERS", "ObjectLoader");

    for (ObjectLoaderFormatSpecificLoader* loader : registry_) {
        const std::string name = loader->getName();
        // A hidden format is still tried; it is just left out of the list in the final error
        // message.
        if (!loader->isHiddenFormat()) {
            if (!supported.empty())
                supported += ", ";
            supported += name;
        }
        // Characters other than letters and digits become '_', so a loader named "My-Fmt 2" would
        // read OBJECT_LOADER_PARAMETERS_My_Fmt_2.
        std::string variable = "OBJECT_LOADER_PARAMETERS_";
        for (char c : name)
            variable += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        applyEnvironmentParameters(variable, name);
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("ObjectLoader: trying '%s' loader ... \n", name.c_str());

        // Decisions belong to one file and one attempt. A cache kept for the
        // loader's life would apply one file's decision to the next: a name
        // dropped in one file (not allocated there, or first met through a
        // symbol) would drop the allocated data of that name in every later
        // file.
        sectionCache_.clear();
        // The previous attempt may have stopped anywhere in the file, and each loader expects to
        // start at its beginning.
        fileRewind(file);
        // Only ObjectLoaderErrorFormatNotRecognized moves on to the next loader. The other two
        // handlers throw again with the file name added, and exceptions of unrelated types pass
        // through unchanged.
        try {
            loader->load(file, *this, (verbose_ & OBJECT_LOADER_VERBOSE_FORMAT_LOADER) != 0);
        } catch (const ObjectLoaderErrorFormatNotRecognized&) {
            if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
                std::printf("ObjectLoader: error: format not recognized\n");
            continue;
        } catch (const ObjectLoaderErrorCouldNotOpenFile& e) {
            if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
                std::printf("ObjectLoader: error: could not open file '%s'\n", fileName.c_str());
            throw ObjectLoaderErrorCouldNotOpenFile("Could not open file '" + fileName + "': " + e.what());
        } catch (const ObjectLoaderError& e) {
            if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
                std::printf("ObjectLoader: error\n");
            throw ObjectLoaderError(fileName + ": error while loading '" + name + "' file: " + e.what());
        }
        if (!unmappedSectionList_.empty() && (verbose_ & OBJECT_LOADER_VERBOSE_UNMAPPED_SECTIONS)) {
            // A non-empty list implies a non-empty set, since addUnmappedSection inserts into the
            // set first, so begin() can be dereferenced.
            const char* first = unmappedSections_.begin()->c_str();
            pyx::loaderWarn(pyx::currentLoaderWarningHandler(), pyx::LoaderStream::Out,
                            "Warning: File %s contains the following sections which were not\n"
                            "         loaded because they were not mapped to any address space\n"
                            "         and have no flags/types which indicate that loading them is useful:\n"
                            "         %s\n"
                            "         In order to load a section into an address space please specify\n"
                            "         the name of the address space it should be mapped into.\n"
                            "         E.g. add the following line to memory.conf for section '%s' and recompile "
                            "the simulator:\n"
                            "             section \"%s\" { address_space = \"<my-address-space-name>\"; };\n",
                            fileName.c_str(), unmappedSectionList_.c_str(), first, first);
        }
        if (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL)
            std::printf("ObjectLoader: file '%s' of format '%s' successfully loaded\n", fileName.c_str(), name.c_str());
        return;
    }
    throw ObjectLoaderErrorFormatNotRecognized(fileName + ": file format not recognized (supported formats are: '" +
                                               supported + "')");
}

// Null means that the section's data is not wanted. The first mapping whose pattern matches
// decides, then a space with exactly the section's name, then the alloc bit. The order of the
// mappings matters: with ".text*" ahead of ".text.boot", the second is never reached.
const ObjectLoaderMemorySpace* ObjectLoader::findMemorySpaceForSection(const char* sectionName, uint32_t flags)
{
    if (!sectionName)
        return nullptr;
    // The key is the name alone, so flags count only at the first lookup in an attempt. The
    // symbol, source and info calls pass flags 0; a format loader should therefore put a section's
    // data before anything else that names it, or a section chosen by its alloc bit is cached as
    // null.
    auto cached = sectionCache_.find(std::string_view(sectionName));
    if (cached != sectionCache_.end())
        return cached->second;

    const bool trace = (verbose_ & OBJECT_LOADER_VERBOSE_GENERAL) != 0;
    const ObjectLoaderMemorySpace* result = nullptr;
    bool decided = false;
    for (uint32_t i = 0; i < config_->numSectionMappings && !decided; ++i) {
        const ObjectLoaderSectionMapping& m = config_->sectionMappings[i];
        if (!GlobStyleMatch(m.sectionPattern, sectionName))
            continue;
        // Set for ignoring mappings too, so that such a section ends with null instead of falling
        // through to the name and alloc-bit rules.
        decided = true;
        if (m.ignore) {
            if (trace)
                std::printf("ObjectLoader: explicitly ignoring section '%s' (due to memory.conf)\n", sectionName);
        } else {
            result = &config_->memorySpaces[m.memorySpaceIndex];
            if (trace)
                std::printf("ObjectLoader: explicitly loading section '%s' into address space '%s' (due to "
                            "memory.conf)\n",
                            sectionName, orNull(result->name));
        }
    }
    for (uint32_t i = 0; i < config_->numMemorySpaces && !decided; ++i) {
        const ObjectLoaderMemorySpace& s = config_->memorySpaces[i];
        if (s.name && std::strcmp(s.name, sectionName) == 0) {
            decided = true;
            result = &s;
            if (trace)
                std::printf("ObjectLoader: implicitly loading section '%s' into address space '%s' (since name of "
                            "section == name of address space)\n",
                            sectionName, s.name);
        }
    }
    if (!decided) {
        if (flags & kSectionFlagAlloc) {
            result = defaultSpace_;
            if (trace)
                std::printf("ObjectLoader: implicitly loading section '%s' into default address space '%s' "
                            "(because alloc bit is set)\n",
                            sectionName, orNull(result->name));
        } else if (trace) {
            std::printf("ObjectLoader: implicitly ignoring data and symbols from section '%s' (since alloc bit "
                        "not set and since it is not explicitly loaded)\n",
                        sectionName);
        }
    }
    // Null is cached as well, so an ignored section is decided, and traced, once per attempt.
    sectionCache_.emplace(sectionName, result);
    return result;
}

// Building a std::string from a null pointer is undefined, so a missing name is kept as an empty
// one.
void ObjectLoader::setCurrentSection(const char* sectionName) { currentSectionName_ = sectionName ? sectionName : ""; }

// Shows at most 16 bytes in hexadecimal, with a wider gap after each fourth, then the same bytes
// as text with '.' for unprintable ones. The bytes 41 42 00 give "41 42 00 :AB."; longer data is
// marked with "..." in both halves.
std::string ObjectLoader::hexLine(const uint8_t* data, uint64_t size)
{
    uint64_t n = size < 16 ? size : 16;
    std::string out;
    char buf[4];
    for (uint64_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        out += buf;
        if (i + 1 < n)
            out += (i % 4 == 3) ? "  " : " ";
    }
    if (size > 16)
        out += " ...";
    out += " :";
    for (uint64_t i = 0; i < n; ++i)
        out += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    if (size > 16)
        out += " ...";
    return out;
}

// Prints the first 256 bytes and sums up the rest in one line. For 0x120 bytes at 0x1000, the
// lines run from 0x1000 to 0x10F0, and the last one names 0x1100 and 0x111F. Addresses advance by
// one per byte here, whatever the space's mauAddressIncrement is.
void ObjectLoader::hexDump(uint64_t address, const uint8_t* data, uint64_t size) const
{
    uint64_t shown = size < 256 ? size : 256;
    for (uint64_t off = 0; off < shown; off += 16) {
        uint64_t len = shown - off < 16 ? shown - off : 16;
        std::printf("ObjectLoader: %016lX: %s\n", ul(address + off), hexLine(data + off, len).c_str());
    }
    if (size > 256)
        std::printf("ObjectLoader: %016lX: ... (up to including %016lX)\n", ul(address + 256), ul(address + size - 1));
}

// Both delivery modes of putRawData end here, with the address already masked. The data pointer
// refers to the caller's buffer and is handed on without a copy. In chunk mode, the length traced
// as mauBytes is the size of the chunk.
void ObjectLoader::deliverPacket(const ObjectLoaderMemorySpace& space, uint64_t address, const uint8_t* data,
                                 uint32_t length, uint32_t flags, uint32_t type)
{
    if (verbose_ & OBJECT_LOADER_VERBOSE_PUT_PACKET)
        std::printf("ObjectLoader: putPacket(id=%d, address=%08lX, data=%s, mauBytes=%08X, flags=%d, type=%d);\n",
                    static_cast<int>(space.id), ul(address), hexLine(data, length).c_str(), length,
                    static_cast<int>(flags), static_cast<int>(type));
    if (client_)
        client_->putPacket(space.id, address, data, length, flags, type);
}

void ObjectLoader::putRawData(const char* sectionName, uint64_t baseAddress, uint64_t size, const uint8_t* data,
                              uint32_t flags, uint32_t type)
{
    if ((verbose_ & OBJECT_LOADER_VERBOSE_PUT_RAW_DATA) && (data || baseAddress || size))
        std::printf("ObjectLoader::putRawData(sectionName=%s, baseAddress=0x%08lX, size=0x%08lX, ...);\n",
                    orNull(sectionName), ul(baseAddress), ul(size));
    // Comes before the space is looked up, so sections that end up ignored are dumped too.
    if ((verbose_ & OBJECT_LOADER_VERBOSE_HEX_DUMP) && data)
        hexDump(baseAddress, data, size);

    // Looked up before the test for null data, so a call without data still fixes the section's
    // space for the rest of the attempt.
    const ObjectLoaderMemorySpace* space = findMemorySpaceForSection(sectionName, flags);
    if (!data || !space)
        return;
    setCurrentSection(sectionName);
    const uint64_t mask = maskFor(space->addressBits);

    // Chunk mode ignores mauBytes and mauAddressIncrement and advances the address by bytes.
    // Splitting keeps each length within 32 bits: 0x50000000 bytes go out as one packet of
    // 0x40000000 and one of 0x10000000.
    if (putPacketChunks_) {
        uint64_t offset = 0;
        while (offset < size) {
            uint64_t len = size - offset < kChunkBytes ? size - offset : kChunkBytes;
            deliverPacket(*space, (baseAddress + offset) & mask, data + offset, static_cast<uint32_t>(len), flags,
                          type);
            offset += len;
        }
        return;
    }
    uint64_t address = baseAddress;
    // Only whole units are delivered: 10 bytes with mauBytes 4 give packets at offsets 0 and 4,
    // and the last 2 bytes are left out. offset never passes size, so the subtraction cannot wrap,
    // and the constructor's refusal of mauBytes 0 guarantees progress.
    for (uint64_t offset = 0; size - offset >= space->mauBytes && offset < size; offset += space->mauBytes) {
        deliverPacket(*space, address & mask, data + offset, space->mauBytes, flags, type);
        // Offsets count bytes while addresses count the space's own steps. With mauBytes 4 and
        // mauAddressIncrement 1, the data at offset 8 goes to baseAddress + 2.
        address += space->mauAddressIncrement;
    }
}

void ObjectLoader::putSymbol(const char* symbolName, uint64_t address, uint64_t size, const char* sectionName,
                             uint32_t binding, uint32_t type)
{
    const char* name = symbolName ? symbolName : "";
    if (verbose_ & OBJECT_LOADER_VERBOSE_PUT_SYMBOL) {
        size_t len = std::strlen(name);
        // Aligns the trace columns for names shorter than 30 characters; the test keeps 30 - len
        // from wrapping for longer ones.
        std::string pad(len < 30 ? 30 - len : 0, ' ');
        std::printf("ObjectLoader::putSymbol(symbolName='%s'%s, address=0x%08lX, size=%08lX, sectionName='%s', "
                    "binding=0x%X, type=0x%X);\n",
                    name, pad.c_str(), ul(address), ul(size), orNull(sectionName), binding, type);
    }
    const ObjectLoaderMemorySpace* space = findMemorySpaceForSection(sectionName, 0);
    // A symbol whose section has no space is still delivered, in the default space, because its
    // value can matter even when the section's data is not loaded. Names beginning with ".debug"
    // are the exception and are dropped, unless a mapping or a space name gave them a space.
    if (!space) {
        if (sectionName && std::strncmp(sectionName, ".debug", 6) == 0)
            return;
        space = defaultSpace_;
    }
    setCurrentSection(sectionName);
    if (!client_)
        return;
    // Without a section name the client gets kNoSpaceId and the full 64-bit value, since no space
    // is known whose width could be applied.
    if (sectionName && *sectionName)
        client_->putSymbol(space->id, name, address & maskFor(space->addressBits), size, binding, type);
    else
        client_->putSymbol(kNoSpaceId, name, address, size, binding, type);
}

// No section belongs to a start address, so the mask of the default space, computed in the
// constructor, applies.
void ObjectLoader::putProgramExecutionStartAddress(uint64_t address)
{
    if (verbose_ & OBJECT_LOADER_VERBOSE_PUT_START_ADDRESS)
        std::printf("ObjectLoader::putProgramExecutionStartAddress(address=0x%08lX);\n", ul(address));
    if (client_)
        client_->putProgramExecutionStartAddress(address & addressMask_);
}

// Falls back to the default space for every section without one, ".debug" names included, and has
// no kNoSpaceId case as putSymbol does. A null file name reaches the client as an empty string.
void ObjectLoader::putSourceReference(uint64_t address, const char* sectionName, const char* fileName,
                                      uint32_t lineNumber)
{
    if (verbose_ & OBJECT_LOADER_VERBOSE_PUT_SOURCE_REFERENCE)
        std::printf("ObjectLoader::putSourceReference(address=0x%08lX, sectionName=%s, fileName=%s, "
                    "lineNumber=%d);\n",
                    ul(address), orNull(sectionName), orNull(fileName), static_cast<int>(lineNumber));
    const ObjectLoaderMemorySpace* space = findMemorySpaceForSection(sectionName, 0);
    if (!space)
        space = defaultSpace_;
    setCurrentSection(sectionName);
    if (client_)
        client_->putSourceReference(space->id, address & maskFor(space->addressBits), fileName ? fileName : "",
                                    lineNumber);
}

// The section name serves only to choose the space id. numValue is not masked, as it need not be
// an address, and key, strValue and anyValue are handed on as they are, so the client must be
// ready for null pointers.
void ObjectLoader::putSpecificObjectInfo(const char* key, const char* sectionName, const char* strValue,
                                         uint64_t numValue, const void* anyValue)
{
    if (verbose_ & OBJECT_LOADER_VERBOSE_PUT_SPECIFIC_INFO)
        std::printf("ObjectLoader::putSpecificObjectInfo(key=%s, sectionName=%s, strValue='%s', numValue=0x%08lX, "
                    "anyValue=%p);\n",
                    orNull(key), orNull(sectionName), orNull(strValue), ul(numValue), anyValue);
    const ObjectLoaderMemorySpace* space = findMemorySpaceForSection(sectionName, 0);
    if (!space)
        space = defaultSpace_;
    setCurrentSection(sectionName);
    if (client_)
        client_->putSpecificObjectInfo(space->id, key, strValue, numValue, anyValue);
}
