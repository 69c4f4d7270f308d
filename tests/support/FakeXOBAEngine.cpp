// A fake of the engine side that the debugger-access objects talk to, recording what was asked.
#include "FakeXOBAEngine.h"

#include "Framework/pyx/XOBAText.h"

#include <cstring>

namespace pyxtest {

FakeXOBAEngine::FakeXOBAEngine()
    : manager(xobaByName, [this] { return name; }), broker(*this),
      simulation(callbacks, callbackLock, clientCount, clientLock, shutdownOnRelease, singleEVS, manager, *this),
      registry("xobaSimulation"), engineRegistry("engine")
{}

FakeXOBAEngine::~FakeXOBAEngine() = default;

mdlapi::CAInterface* FakeXOBAEngine::obtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return engineRegistry.ObtainInterface(ifName, minRev, actualRev);
}

void FakeXOBAEngine::releaseImpl()
{
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        callbacks.clear();
    }
    errorCallbacks.clear();
    std::lock_guard<std::mutex> guard(clientLock);
    clientCount = 0;
}

void FakeXOBAEngine::addErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj)
{
    if (errorCallbackObj)
        errorCallbacks.push_back(errorCallbackObj);
}

void FakeXOBAEngine::addSimulationCallbackObject(mdlapi::XOBASimulationCallback* callbackObj, const char* flags)
{
    simulation.AddCallbackObject(callbackObj, flags);
}

void FakeXOBAEngine::addSimulationClient()
{
    std::lock_guard<std::mutex> guard(clientLock);
    ++clientCount;
}

void FakeXOBAEngine::requestShutdown()
{
    ++shutdownRequests;
    shutDown = true;
}

bool FakeXOBAEngine::setParameter(const std::string& paramName, const std::string& value)
{
    if (refusedParams.count(paramName))
        return false;
    setParams[paramName] = value;
    return true;
}

void FakeXOBAEngine::registerSynchronousThread(std::thread::id thread) { synchronousThreads.push_back(thread); }

void FakeXOBAEngine::addParameter(const std::string& paramName, uint32_t dataType)
{
    mdlapi::XOBAParameterInfo_t p;
    std::memset(&p, 0, sizeof p);
    p.id = 100 + static_cast<uint32_t>(params.size());
    pyx::copyXOBAText(p.name, paramName);
    p.dataType = dataType;
    params.push_back(p);
}

uint32_t FakeXOBAEngine::clients()
{
    std::lock_guard<std::mutex> guard(clientLock);
    return clientCount;
}

size_t FakeXOBAEngine::callbackEntries()
{
    std::lock_guard<std::mutex> guard(callbackLock);
    return callbacks.size();
}

} // namespace pyxtest
