// Architectural-message trace plug-in: finds the models' "ArchMsg" trace
// sources, connects to them by its filters and prints one line (or block)
// per message to standard output or a trace file.
#pragma once

#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"
#include "interfaces/yrb/SystemTraceInterface.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class ArchMsgTrace;

class ArchMsgTracePluginFactory : public YRB::v1::PluginFactory {
public:
    ArchMsgTracePluginFactory();
    ~ArchMsgTracePluginFactory() override;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumberOfParameters() override;
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override;
    mdlapi::CAInterface* instantiate(const char* instanceName, uint32_t count,
                                     const mdlapi::XOBAParameterValue_t* values) override;
    void release() override {}
    const char* getName() override { return "TRACE"; }

    // The six descriptions, in table order.
    static const std::vector<mdlapi::XOBAParameterInfo_t>& parameterTable();

private:
    mdlapi::CAInterfaceRegistry registry;
};

class ArchMsgTrace : public YRB::v1::PluginInstance {
public:
    struct FieldSpec {
        std::string text;
        std::optional<std::string> display;
        std::optional<std::string> primaryKey;
        std::unordered_set<std::string> tags;
        std::string error;
    };

    class MessageTemplate;
    struct FieldFormat;

    struct SourceInfo {
        class KeyCompare {
        public:
            // Decides about one message and remembers the decision.
            virtual bool isRepeated(const uint8_t* record) = 0;
            virtual bool wasRepeated() const = 0;
            virtual ~KeyCompare() = default;
        };

        SourceInfo();
        ~SourceInfo();

        bool sameSource(const SourceInfo& other) const
        {
            return componentPath == other.componentPath && sourceName == other.sourceName &&
                fieldMask == other.fieldMask;
        }
        // The key comparison for the field of that index in the entry's event class.
        static void createKeyCompare(SourceInfo& entry, int32_t fieldIndex);

        ArchMsgTrace* owner = nullptr;
        std::unique_ptr<MessageTemplate> messageTemplate;
        std::string componentPath;
        std::string displayComponent;
        std::string sourceName;
        std::string eventName;
        uint32_t fieldMask = 0;
        YRB::v1::TraceSource* traceSource = nullptr;
        YRB::v1::EventClass* eventClass = nullptr;
        // Shared: a supplemental entry keeps its main entry's comparison.
        std::shared_ptr<KeyCompare> keyCompare;
        FieldSpec description;
    };

    // name must not be null.
    ArchMsgTrace(const char* instanceName, uint32_t count, const mdlapi::XOBAParameterValue_t* values, bool enabled);
    ~ArchMsgTrace() override;

    ArchMsgTrace(const ArchMsgTrace&) = delete;
    ArchMsgTrace& operator=(const ArchMsgTrace&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* simulation) override;
    // Unregisters every callback, closes the output and destroys the instance.
    void release() override;
    const char* getName() override { return instanceName.c_str(); }

    void setParameters(uint32_t count, const mdlapi::XOBAParameterValue_t* values);
    void setTraceFile(const std::string& name);
    void setSuppressSources(const std::string& text);
    void setSuppressCategories(const std::string& text);
    void setFilterTags(const std::string& text);

    void updateConnections();
    std::vector<std::unique_ptr<SourceInfo>> discoverSources();
    bool isSuppressed(const std::string& componentPath, const std::string& eventName,
                      const std::string& category) const;
    bool matchesFilterTags(const std::unordered_set<std::string>& tags) const;
    void onEvent(SourceInfo* entry, const YRB::v1::EventClass* eventClass, const YRB::v1::EventRecord* record);

    // At most 1023 characters, the rest of the field zero-filled.
    static void copyName(char (&field)[1024], const char* text);
    // Whole-text wildcard match: "*" any run, "?" one character.
    static bool matchPattern(std::string_view pattern, std::string_view text);
    static FieldSpec parseFieldSpec(const std::string& description);
    static std::vector<std::string> splitWords(const std::string& text);
    // Category of a source name: from the ninth character up to the next "." or the end.
    static std::string categoryOf(const std::string& sourceName);

    // Compiles the entry's template and creates its key comparison.
    static std::unique_ptr<MessageTemplate> compileTemplate(ArchMsgTrace& instance, SourceInfo& entry);

    // State, for tests and the unpredictable-behaviour plug-in.
    bool isEnabled() const { return enabled; }
    bool suppressesRepeated() const { return suppressRepeated; }
    bool exitsOnFirstOutput() const { return exitOnFirstOutput; }
    const std::string& traceFileName() const { return traceFile; }
    const std::vector<std::string>& suppressedSources() const { return suppressSources; }
    const std::vector<std::string>& suppressedCategories() const { return suppressCategories; }
    const std::unordered_set<std::string>& filterTagSet() const { return filterTags; }
    const std::vector<std::unique_ptr<SourceInfo>>& entryList() const { return entries; }
    // Renders one message into the line buffer and returns it (nothing is written).
    const std::string& renderForTest(SourceInfo& entry, const uint8_t* record);

private:
    static void eventThunk(void* userData, const YRB::v1::EventClass* eventClass, const YRB::v1::EventRecord* record);
    void closeOutput();
    void computeDisplayComponents();

    YRB::v1::SystemTraceInterface* systemTrace = nullptr;
    std::string instanceName;
    std::string traceFile;
    FILE* output = stdout;
    bool enabled;
    bool suppressRepeated = true;
    bool exitOnFirstOutput = false;
    std::vector<std::unique_ptr<SourceInfo>> entries;
    std::vector<std::string> suppressSources;
    std::vector<std::string> suppressCategories;
    std::unordered_set<std::string> filterTags;
    std::string lineBuffer;
    mdlapi::CAInterfaceRegistry registry;
};

template <class T>
class KeyCompare_impl : public ArchMsgTrace::SourceInfo::KeyCompare {
public:
    explicit KeyCompare_impl(uint64_t offset) : fieldOffset(offset) {}
    bool isRepeated(const uint8_t* record) override
    {
        T key;
        __builtin_memcpy(&key, record + fieldOffset, sizeof key);
        auto [it, inserted] = seen.emplace(key, 1u);
        if (!inserted)
            lastDecision = it->second++ != 0;
        else
            lastDecision = false;
        return lastDecision;
    }
    bool wasRepeated() const override { return lastDecision; }

private:
    uint64_t fieldOffset;
    std::map<T, uint32_t> seen;
    bool lastDecision = false;
};

class KeyCompare_supplemental_event : public ArchMsgTrace::SourceInfo::KeyCompare {
public:
    explicit KeyCompare_supplemental_event(std::shared_ptr<ArchMsgTrace::SourceInfo::KeyCompare> main)
        : mainCompare(std::move(main))
    {}
    bool isRepeated(const uint8_t*) override
    {
        if (mainCompare)
            lastDecision = mainCompare->wasRepeated();
        return lastDecision;
    }
    bool wasRepeated() const override { return lastDecision; }

private:
    std::shared_ptr<ArchMsgTrace::SourceInfo::KeyCompare> mainCompare;
    bool lastDecision = false;
};
