// The reduced debug view: each operation passes to the component's XOBABase.
#include "debug/xoba/SXOBA.h"

#include "debug/xoba/XOBABase.h"
#include "interfaces/xoba/XOBADisassembler.h"

namespace vq {

using namespace mdlapi;

// Offers a narrower debug interface by handing calls to the component's inner object, mostly with
// the same arguments and the same result. Three places do more: the stop request goes to the
// simulation, memory accesses pick a path by calling thread, and the disassembler is looked up by
// interface name. The view adds no state or locking of its own in these methods and uses inner
// without a null check, so inner must be set and outlive every call. Interface queries go to inner
// as well, which decides what object is returned.
CAInterface* SXOBA::ObtainInterface(const char* n, uint32_t minRev, uint32_t* actualRev)
{
    return inner->ObtainInterface(n, minRev, actualRev);
}
XOBAReturn_t SXOBA::XOBAXfaceGetFeatures(XOBATargetFeatures_t* f) { return inner->XOBAXfaceGetFeatures(f); }
XOBAReturn_t SXOBA::XOBAXfaceGetError(uint32_t m, uint32_t* a, char* t) { return inner->XOBAXfaceGetError(m, a, t); }
XOBAReturn_t SXOBA::XOBAGetTargetInfo(XOBATargetInfo_t* i) { return inner->XOBAGetTargetInfo(i); }
XOBAReturn_t SXOBA::XOBAGetParameters(uint32_t s, uint32_t d, uint32_t* a, XOBAParameterInfo_t* p)
{
    return inner->XOBAGetParameters(s, d, a, p);
}
XOBAReturn_t SXOBA::XOBAGetParameterInfo(const char* n, XOBAParameterInfo_t* p)
{
    return inner->XOBAGetParameterInfo(n, p);
}
XOBAReturn_t SXOBA::XOBAGetParameterValues(uint32_t c, uint32_t* a, XOBAParameterValue_t* v)
{
    return inner->XOBAGetParameterValues(c, a, v);
}
XOBAReturn_t SXOBA::XOBASetParameters(uint32_t c, XOBAParameterValue_t* v, XOBAFactoryErrorMessage_t* e)
{
    return inner->XOBASetParameters(c, v, e);
}
// Stops through inner's simulationStop and not through an XOBA operation of inner. The status is a
// constant, so XOBA_STATUS_OK means that the request was passed on and says nothing about whether
// the model has already come to rest.
XOBAReturn_t SXOBA::XOBAExecStop()
{
    inner->simulationStop();
    return XOBA_STATUS_OK;
}
XOBAReturn_t SXOBA::XOBAGetInstructionCount(uint64_t& c) { return inner->XOBAGetInstructionCount(c); }
XOBAReturn_t SXOBA::XOBARegGetGroups(uint32_t i, uint32_t d, uint32_t* a, XOBARegGroup_t* g)
{
    return inner->XOBARegGetGroups(i, d, a, g);
}
XOBAReturn_t SXOBA::XOBARegGetMap(uint32_t g, uint32_t s, uint32_t d, uint32_t* a, XOBARegInfo_t* r)
{
    return inner->XOBARegGetMap(g, s, d, a, r);
}
XOBAReturn_t SXOBA::XOBARegGetCompound(uint32_t r, uint32_t i, uint32_t d, uint32_t* a, uint32_t* c)
{
    return inner->XOBARegGetCompound(r, i, d, a, c);
}
XOBAReturn_t SXOBA::XOBARegWrite(uint32_t c, XOBAReg_t* r, uint32_t* d, uint8_t se)
{
    return inner->XOBARegWrite(c, r, d, se);
}
XOBAReturn_t SXOBA::XOBARegRead(uint32_t c, XOBAReg_t* r, uint32_t* d, uint8_t se)
{
    return inner->XOBARegRead(c, r, d, se);
}
uint64_t SXOBA::XOBAGetPC() { return inner->XOBAGetPC(); }
uint64_t SXOBA::XOBAGetPC(bool* v) { return inner->XOBAGetPC(v); }
XOBAReturn_t SXOBA::XOBAMemGetSpaces(uint32_t s, uint32_t d, uint32_t* a, XOBAMemSpaceInfo_t* m)
{
    return inner->XOBAMemGetSpaces(s, d, a, m);
}
XOBAReturn_t SXOBA::XOBAMemGetBlocks(uint32_t s, uint32_t i, uint32_t d, uint32_t* a, XOBAMemBlockInfo_t* b)
{
    return inner->XOBAMemGetBlocks(s, i, d, a, b);
}

// Calling the access at once, in the caller's context, would race with the
// running model from a debugger's thread. Direct on the
// simulation thread; any other thread takes the full interface's deferral.
XOBAReturn_t SXOBA::XOBAMemWrite(XOBAAddrComplete_t address, uint32_t units, uint32_t size, const uint8_t* data,
                                 uint32_t* actual, uint8_t se)
{
    XOBAAddrComplete_t copy = address;
    // The Impl function does the access at once, which is right only on the thread that runs the
    // model. Both paths receive identical arguments, so status and actual count reach the caller
    // in the same way. A new memory operation here needs the same choice.
    if (inner->isDirectCallThread())
        return inner->XOBAMemWriteImpl(copy, units, size, data, actual, se);
    return inner->XOBAMemWrite(copy, units, size, data, actual, se);
}
XOBAReturn_t SXOBA::XOBAMemRead(XOBAAddrComplete_t address, uint32_t units, uint32_t size, uint8_t* data,
                                uint32_t* actual, uint8_t se)
{
    XOBAAddrComplete_t copy = address;
    // Reads need the choice as much as writes do: a direct read from a debugger's thread could see
    // memory while the model is changing it.
    if (inner->isDirectCallThread())
        return inner->XOBAMemReadImpl(copy, units, size, data, actual, se);
    return inner->XOBAMemRead(copy, units, size, data, actual, se);
}

XOBAReturn_t SXOBA::XOBABptGetList(uint32_t s, uint32_t d, uint32_t* a, XOBABptDescription_t* l)
{
    return inner->XOBABptGetList(s, d, a, l);
}
XOBAReturn_t SXOBA::XOBABptRead(uint32_t id, XOBABptRequest_t* r) { return inner->XOBABptRead(id, r); }
XOBAReturn_t SXOBA::XOBABptSet(XOBABptRequest_t* r, uint32_t* id) { return inner->XOBABptSet(r, id); }
XOBAReturn_t SXOBA::XOBABptClear(uint32_t id) { return inner->XOBABptClear(id); }
XOBAReturn_t SXOBA::XOBABptConfigure(uint32_t id, XOBABptConfigure_t c) { return inner->XOBABptConfigure(id, c); }

XOBADisassembler* SXOBA::XOBAGetDisassembler()
{
    // The result is null when inner does not offer this interface, or when the object it returns
    // is not an XOBADisassembler, so callers must test it. The null last argument means that the
    // revision found is not asked for.
    return dynamic_cast<XOBADisassembler*>(inner->ObtainInterface("mdlapi.SXOBADisassembler2", 0, nullptr));
}

} // namespace vq
