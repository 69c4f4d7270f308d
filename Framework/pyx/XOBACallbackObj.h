// The engine's own observer on one XOBA target: prints the texts the target
// sends, traces its mode changes and gives a neutral answer to everything
// else.
#pragma once

#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <string>

namespace pyx {

class XOBAEngineLink;

class XOBACallbackObj : public mdlapi::XOBACallbackObj {
public:
    // engine and target may be null; neither is owned.
    XOBACallbackObj(XOBAEngineLink* engine, mdlapi::XOBA* target, const std::string& targetName);
    // Detaches from the target only while the target manager still lists it,
    // so no call reaches a target that has gone.
    ~XOBACallbackObj() override;

    XOBACallbackObj(const XOBACallbackObj&) = delete;
    XOBACallbackObj& operator=(const XOBACallbackObj&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    // Writes the text to standard output and flushes it.
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;

private:
    XOBAEngineLink* engine;
    mdlapi::XOBA* target;
    std::string targetName;
    mdlapi::CAInterfaceRegistry registry;
};

} // namespace pyx
