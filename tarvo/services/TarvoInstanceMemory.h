// TarvoInstanceMemory: the memory spaces of an instance and the memory_*
// functions that list, read, write, translate and describe addresses
// through the owner's delegates.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;

// error: an (address, code) pair for each element not done, in ascending
// address order.
struct PYX_EXPORT MemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error;
};

struct PYX_EXPORT MemoryWriteResult {
    std::vector<uint64_t> error;
};

// Records that the elements from done up to count of an access at address
// failed with code, each with its pair. The whole answer counts towards the
// bound of an access: when answerWords (the words the answer holds besides
// error, a read's data) and the pairs would take more than
// TarvoInstanceMemory::kMaxAccessBytes, nothing is recorded and the answer is
// E_data_size_error.
PYX_EXPORT TarvoErrorCode appendMemoryUnitErrors(std::vector<uint64_t>& error, uint64_t answerWords,
                                                 uint64_t address, uint64_t byteWidth, uint64_t done, uint64_t count,
                                                 TarvoErrorCode code);

struct PYX_EXPORT MemoryAddressTranslationResult {
    std::vector<uint64_t> address;
};

using MemoryReadDelegate =
    TarvoDelegate<const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t, const TarvoValueMap&, MemoryReadResult&>;
// The data words hold at least floor((byteWidth * count + 7) / 8) words.
using MemoryWriteDelegate = TarvoDelegate<const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t, const TarvoValueMap&,
                                          const uint64_t*, MemoryWriteResult&>;
using MemoryTranslateDelegate = TarvoDelegate<uint64_t, uint64_t, uint64_t, MemoryAddressTranslationResult&>;
using MemorySidebandInfoDelegate = TarvoDelegate<const MemorySpaceInfo&, uint64_t, const TarvoValueMap&,
                                                 const std::vector<std::string>&, TarvoValueMap&>;

struct PYX_EXPORT MemorySpaceEntry : MemorySpaceInfo {
    MemoryReadDelegate readDelegate;
    MemoryWriteDelegate writeDelegate;
    MemorySidebandInfoDelegate sidebandInfoDelegate;
};

struct PYX_EXPORT AddressTranslationEntry {
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
    MemoryTranslateDelegate translateDelegate;
};

// Words of count elements of byteWidth bytes, at least one; 0 when the
// product overflows.
PYX_EXPORT uint64_t memoryDataWords(uint64_t byteWidth, uint64_t count);

// A mandatory NumberU64[] argument.
PYX_EXPORT void readMandatoryU64ArrayMember(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                            std::vector<uint64_t>& out);
// An optional Map[String]Value argument; absent leaves out empty.
PYX_EXPORT void readOptionalValueMapMember(TarvoReceivedRequest& request, const U64JsonMemberName& name,
                                           TarvoValueMap& out);
// Whether value's type is the attribute type name typeName.
PYX_EXPORT bool attributeTypeMatches(const TarvoValue& value, const std::string& typeName);

// No lock: set up before clients use it, then used on the handlers' thread.
class PYX_EXPORT TarvoInstanceMemory {
public:
    // Accesses above this many bytes, and accesses whose answer (the data
    // and a pair for each element not done) would take more, are refused.
    // The protocol has no cap; a peer's count would otherwise size the
    // buffer, and a few bytes of request past the end of memory would be
    // answered with sixteen bytes per element.
    static constexpr uint64_t kMaxAccessBytes = uint64_t{64} << 20;

    explicit TarvoInstanceMemory(TarvoInstance* instance = nullptr);
    TarvoInstanceMemory(const TarvoInstanceMemory&) = delete;
    TarvoInstanceMemory& operator=(const TarvoInstanceMemory&) = delete;

    // No attachment check: a second attachment fails at the first function.
    void attachTo(TarvoInstance* instance);

    // The reference is valid until the next space is added.
    MemorySpaceEntry& addMemorySpace(const std::string& name);
    // The ids are not checked; the reference is valid until the next translation.
    AddressTranslationEntry& addAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                   const std::string& description);

    void impl_memory_getMemorySpaces(TarvoReceivedRequest& request);
    void impl_memory_read(TarvoReceivedRequest& request);
    void impl_memory_write(TarvoReceivedRequest& request);
    void impl_memory_translateAddress(TarvoReceivedRequest& request);
    void impl_memory_getUsefulAddressTranslations(TarvoReceivedRequest& request);
    void impl_memory_getSidebandInfo(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    std::vector<MemorySpaceEntry> spaces;
    std::vector<AddressTranslationEntry> translations;
    MemoryReadDelegate defaultReadDelegate;
    MemoryWriteDelegate defaultWriteDelegate;
    MemoryTranslateDelegate defaultTranslateDelegate;
    MemorySidebandInfoDelegate defaultSidebandInfoDelegate;

private:
    void access(TarvoReceivedRequest& request, bool isWrite);
};

} // namespace tarvo::r0main
