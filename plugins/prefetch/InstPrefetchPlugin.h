// Instruction prefetch plug-in: a sequential prefetcher that keeps the line
// of the next instruction, and a window of lines after it, requested.
#pragma once

#include "plugins/shell/FactoryPlugin.h"

#include <cstdint>
#include <vector>

// The core's fetch side, implemented by the core.
class PYX_EXPORT InstPrefetchCacheInterface {
public:
    virtual void reserved0() {}
    virtual void reserved1() {}
    // True when the line holding the address needs no request.
    virtual bool isPresent(uint64_t address, uint32_t requester) = 0;
    virtual void prefetch(uint64_t address, uint32_t requester) = 0;
    // Last, so the operations keep their slots.
    virtual ~InstPrefetchCacheInterface() = default;
};

class PYX_EXPORT InstPrefetchHandlerInterface {
public:
    virtual void release() = 0;
    // One fetched instruction: 1 when the target line was present, else the
    // address the prefetch window ended at.
    virtual uint64_t fetch(uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet, uint8_t taken,
                           uint8_t secondFlag, uint32_t further) = 0;
    virtual ~InstPrefetchHandlerInterface() = default;
};

class PYX_EXPORT InstPrefetchPluginInterface {
public:
    virtual ~InstPrefetchPluginInterface() = default;
    // Null for a line size of 0; the caller ends the handler with release.
    virtual InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                        uint32_t requester, uint32_t lineSize) = 0;
};

class InstPrefetchHandler : public virtual InstPrefetchHandlerInterface {
public:
    InstPrefetchHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead, uint32_t requester, uint32_t lineSize);

    void release() override { delete this; }
    uint64_t fetch(uint64_t current, uint32_t currentSet, uint64_t next, uint32_t nextSet, uint8_t taken,
                   uint8_t secondFlag, uint32_t further) override;

    // Address aligned for the instruction set, and the size of one of its instructions.
    static uint64_t align(uint64_t address, uint32_t set);
    static uint32_t instructionSize(uint32_t set);

private:
    uint64_t window(uint64_t a);

    InstPrefetchCacheInterface* cache;
    uint32_t linesAhead, requester, lineSize;
    struct Record {
        uint64_t current = 0;
        uint32_t currentSet = 0;
        uint64_t next = 0;
        uint32_t nextSet = 0;
        uint8_t taken = 0, secondFlag = 0;
        uint32_t further = 0;
    } last;
};

class PYX_EXPORT InstPrefetchPlugin : public virtual InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstPrefetchCacheInterface* cache, uint32_t linesAhead,
                                                uint32_t requester, uint32_t lineSize) override;
};

class InstPrefetchFactoryPlugin : public vq::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    explicit InstPrefetchFactoryPlugin(const char* instanceName)
        : vq::FactoryPlugin<InstPrefetchPluginInterface>(instanceName ? instanceName : "")
    {}

    static const char* typeName() { return "InstPrefetch"; }
    static void defineParameters(std::vector<mdlapi::XOBAParameterInfo_t>&) {}
    static InstPrefetchFactoryPlugin* make(const char* instanceName, uint32_t, const mdlapi::XOBAParameterValue_t*)
    {
        return new InstPrefetchFactoryPlugin(instanceName);
    }
    static vq::GenericPluginFactory<InstPrefetchFactoryPlugin>& factory();

    bool registerFactory() override { return registerFactoryAs("InstPrefetchPluginInterface"); }
    InstPrefetchPluginInterface* create() override { return new InstPrefetchPlugin; }
};
