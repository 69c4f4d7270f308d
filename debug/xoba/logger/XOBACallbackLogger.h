// Stands between a logged target and a debugger's callback object: every
// callback is written into the XOBA logger's call log and forwarded
// unchanged. It shares the log state, so it stays usable after it was
// removed from its logger's list.
#pragma once

#include "debug/xoba/logger/XOBALoggerState.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <memory>

namespace XOBA2Logger {

class XOBALogger;

class XOBACallbackLogger : public mdlapi::XOBACallbackObj {
public:
    // Neither the logger nor callback is owned; callback must not be null.
    XOBACallbackLogger(XOBALogger* logger, mdlapi::XOBACallbackObj* callback);

    mdlapi::XOBACallbackObj* wrapped() const { return callback_; }

    void setLogEnabled(int index, bool on);
    void setAllLogEnabled(bool on);
    void setExecutionLogEnabled(bool on);
    void setDebuggerCommandLogEnabled(bool on);
    void setApplicationIOLogEnabled(bool on);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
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
    void setFlags(int first, int last, bool on);

    [[maybe_unused]] XOBALogger* logger_;
    mdlapi::XOBACallbackObj* callback_;
    std::shared_ptr<XOBALoggerState> state_;
};

} // namespace XOBA2Logger
