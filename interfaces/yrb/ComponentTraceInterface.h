// Plug-in visible trace face of one component: its trace sources and its
// type name and version. Found as "ComponentTraceInterface1" (revision 2).
// Public header: a trace plug-in compiles against it (C++17).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/yrb/TraceSource.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class PYX_EXPORT ComponentTraceInterface : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "ComponentTraceInterface1"; }
    static constexpr uint32_t IFREVISION() { return 2; }

    ~ComponentTraceInterface() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    virtual uint32_t getNumTraceSources() = 0;
    // index must be below getNumTraceSources(); sources are sorted by name.
    virtual TraceSource* getTraceSource(uint32_t index) = 0;
    // Visible or hidden source of exactly that name, or null.
    virtual TraceSource* getTraceSourceByName(const char* name) = 0;
    virtual void* getReserved() = 0;
    virtual const char* getComponentTypeName() = 0;
    virtual const char* getComponentTypeVersion() = 0;
};

} // namespace v1
} // namespace YRB
