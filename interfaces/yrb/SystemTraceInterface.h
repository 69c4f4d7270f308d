// Plug-in visible trace of the whole simulation: every component trace under
// its hierarchical path. Found as "SystemTraceInterface1" (revision 0).
// Public header: a trace plug-in compiles against it (C++17).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/yrb/ComponentTraceInterface.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class PYX_EXPORT SystemTraceInterface : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "SystemTraceInterface1"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~SystemTraceInterface() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    virtual uint32_t getNumTraceComponents() = 0;
    // Null when index is not below getNumTraceComponents(); the text lives as long as this object.
    virtual const char* getComponentTracePath(int32_t index) = 0;
    virtual ComponentTraceInterface* getComponentTrace(int32_t index) = 0;
    // The trace stored under exactly that path, or null (also for a null path).
    virtual ComponentTraceInterface* getComponentTraceByPath(const char* path) = 0;
};

} // namespace v1
} // namespace YRB
