// Selecting instances by filter words, and resource values as text.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::r0main {

struct PYX_EXPORT InstantiationParameterValue {
    std::string name;
    TarvoValue value;
};

// Ids, "all", "components", "core"/"cores" and name patterns; coreTaken
// makes "core" select only the first core of a selection.
PYX_EXPORT bool matchInstance(const InstanceInfo& instance, const std::string& word, bool& coreTaken);
PYX_EXPORT bool matchInstance(const InstanceInfo& instance, const std::string& word);
// The instances selected by the comma-separated words, word by word.
PYX_EXPORT std::vector<InstanceInfo> filterInstances(const std::vector<InstanceInfo>& instances,
                                                     const std::string& filter);

PYX_EXPORT std::string resourceValueToString(const ResourceInfo& resource, const std::vector<uint64_t>& words);
// Appends the words of the JSON text's value; raises the parse and conversion errors.
// Widest unsigned value strToNumeric builds; a wider resource is E_data_size_error.
inline constexpr uint64_t kMaxResourceValueBits = uint64_t{1} << 22;
PYX_EXPORT void strToNumeric(const ResourceInfo& resource, const std::string& text, std::vector<uint64_t>& words);
PYX_EXPORT TarvoErrorCode strToInstantiationParameterValue(InstantiationParameterValue& out, const std::string& text,
                                                           const ResourceInfo& parameter);
PYX_EXPORT std::string resourceWriteErrorText(const std::vector<uint64_t>& errors, uint64_t rscId);
PYX_EXPORT std::vector<uint64_t> stringToLengthPrefixedWords(const std::string& s);

// Erases the first record whose first member (its id) equals id.
template <class Record>
void removeRecordById(std::vector<Record>& list, uint64_t id)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->bptId == id) {
            list.erase(it);
            return;
        }
    }
}

} // namespace tarvo::r0main
