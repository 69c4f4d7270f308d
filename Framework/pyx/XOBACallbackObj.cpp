// The engine's observer on one XOBA target.
#include "Framework/pyx/XOBACallbackObj.h"

#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBAReport.h"
#include "Framework/pyx/XOBATargetManager.h"

#include <cstdio>

namespace pyx {

using namespace mdlapi;

XOBACallbackObj::XOBACallbackObj(XOBAEngineLink* engine, XOBA* target, const std::string& targetName)
    : engine(engine), target(target), targetName(targetName), registry("pyx::XOBACallbackObj", true)
{
    registry.RegisterInterface(mdlapi::XOBACallbackObj::IFNAME(), 0, this);
}

XOBACallbackObj::~XOBACallbackObj()
{
    if (target && engine)
        engine->targetManager().callIfRegistered(targetName, [this] { target->XOBAXfaceRemoveCallback(this); });
}

CAInterface* XOBACallbackObj::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

uint32_t XOBACallbackObj::appliOpen(const char*, const char*) { return 0; }

void XOBACallbackObj::appliInput(uint32_t, uint32_t, uint32_t*, char*) {}

void XOBACallbackObj::appliOutput(uint32_t, uint32_t, uint32_t*, char*) {}

uint32_t XOBACallbackObj::appliClose(uint32_t) { return 0; }

void XOBACallbackObj::doString(const char* stringArg)
{
    if (!stringArg)
        return;
    std::fputs(stringArg, stdout);
    std::fflush(stdout);
}

void XOBACallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber)
{
    const char* name = targetName.c_str();
    constexpr const char* kComponent = "XOBACallbackObj";
    constexpr const char* kSource = "PYXXOBACallbackObj";
    switch (newMode) {
    case XOBA_EXECMODE_Stop:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=XOBA_EXECMODE_Stop)", name);
        break;
    case XOBA_EXECMODE_Run:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=XOBA_EXECMODE_Run)", name);
        break;
    case XOBA_EXECMODE_Bpt:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=XOBA_EXECMODE_Bpt, bptNumber=%u)", name,
                  bptNumber);
        break;
    case XOBA_EXECMODE_Error:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=XOBA_EXECMODE_Error)", name);
        break;
    case XOBA_EXECMODE_ResetDone:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=XOBA_EXECMODE_ResetDone)", name);
        break;
    default:
        xobaTrace(kComponent, kSource, __LINE__, "modeChange('%s', newMode=(unknown))", name);
        break;
    }
}

void XOBACallbackObj::reset(uint32_t) { modeChange(XOBA_EXECMODE_ResetDone, 0); }

void XOBACallbackObj::cycleTick() {}

void XOBACallbackObj::killInterface() {}

uint32_t XOBACallbackObj::bypass(uint32_t, const char*, uint32_t, char*) { return 0; }

uint32_t XOBACallbackObj::lookupSymbol(uint32_t, const char*, uint32_t, char*) { return 0; }

void XOBACallbackObj::refresh(uint32_t) {}

} // namespace pyx
