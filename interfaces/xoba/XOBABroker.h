// The interfaces through which a debugger finds a simulation, attaches to it
// and lists its debug targets: the broker, the simulation factory, the
// simulation, and the debugger's own simulation and error callbacks. Public,
// and valid C++17.
//
// The declaration order of each class is its binary interface: the remote
// server and in-process debuggers rely on the slot of each operation. Every
// array belongs to the caller; counts and indexes are unsigned 32-bit.
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"
#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>

namespace mdlapi {

// One simulation as GetSimulationInfos lists it. Texts are NUL-terminated;
// writers copy at most 1023 characters and fill the rest with NUL.
struct XOBASimulationInfo_t {
    uint32_t id;
    char name[1024];
    char description[1024];
};

static_assert(sizeof(XOBASimulationInfo_t) == 2052);
static_assert(offsetof(XOBASimulationInfo_t, id) == 0);
static_assert(offsetof(XOBASimulationInfo_t, name) == 4);
static_assert(offsetof(XOBASimulationInfo_t, description) == 1028);

// Indexes of the three simulation callback enable flags. An enable array holds
// at least three characters; entry i enables event i exactly when it holds 1.
// A null array enables all three.
enum XOBASimCallbackEnable_t : uint32_t {
    XOBA_SIMCB_Message = 0,
    XOBA_SIMCB_Shutdown = 1,
    XOBA_SIMCB_Killed = 2,
    XOBA_SIMCB_COUNT = 3,
};

// Implemented by a debugger: notices about the whole simulation.
// "mdlapi.XOBASimulationCallback2", revision 0.
class PYX_EXPORT XOBASimulationCallback : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBASimulationCallback2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    virtual void simMessage(const char* text) = 0;
    virtual void simShutdown() = 0;
    virtual void simKilled() = 0;
};

// Implemented by a debugger: errors found while a simulation is instantiated.
// "mdlapi.XOBAErrorCallback2", revision 0.
class PYX_EXPORT XOBAErrorCallback : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBAErrorCallback2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // severity: XOBAFactoryErrorSeverity_t.
    virtual void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) = 0;
};

// One selected simulation. "mdlapi.XOBASimulation2", revision 0.
class PYX_EXPORT XOBASimulation : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBASimulation2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // Ends this debugger's attachment; shutdown asks the simulation to end.
    virtual void Release(bool shutdown) = 0;
    // All three enable flags set; a null object adds nothing.
    virtual void AddCallbackObject(XOBASimulationCallback* callbackObj) = 0;
    // Removes every entry of the object.
    virtual void RemoveCallbackObject(XOBASimulationCallback* callbackObj) = 0;
    virtual XOBAReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos) = 0;
    // The target's "mdlapi.XOBA2" interface, or null for an unknown id.
    virtual CAInterface* GetTarget(uint32_t id) = 0;
};

// Makes a simulation from parameter values. "mdlapi.XOBASimulationFactory2",
// revision 0.
class PYX_EXPORT XOBASimulationFactory : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBASimulationFactory2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    virtual void Release() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual XOBAReturn_t GetParameterInfos(uint32_t startIndex, uint32_t desiredNumberOfParameterInfos,
                                           XOBAParameterInfo_t* parameterInfos,
                                           uint32_t* actualNumberOfParameterInfos) = 0;
    // parameterValues ends with an entry whose parameterID is 0xFFFFFFFF.
    // simCallbackEnableFlags as for XOBABroker::SelectSimulation.
    virtual XOBASimulation* Instantiate(const XOBAParameterValue_t* parameterValues,
                                        XOBAErrorCallback* errorCallbackObj,
                                        XOBASimulationCallback* simulationCallbackObj,
                                        const char* simCallbackEnableFlags) = 0;
};

// Lists simulations and their factories and selects one.
// "mdlapi.XOBABroker2", revision 0.
class PYX_EXPORT XOBABroker : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBABroker2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // Drops every debugger attachment.
    virtual void Release() = 0;
    virtual XOBAReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                XOBASimulationFactory** factories,
                                                uint32_t* actualNumberOfFactories) = 0;
    virtual XOBAReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                            XOBASimulationInfo_t* simInfos, uint32_t* actualNumberOfSimulations) = 0;
    // Null for an unknown simulation id. The enable flags select the events of
    // simulationCallbackObj (see XOBASimCallbackEnable_t).
    virtual XOBASimulation* SelectSimulation(uint32_t simulationId, XOBAErrorCallback* errorCallbackObj,
                                             XOBASimulationCallback* simulationCallbackObj,
                                             const char* simCallbackEnableFlags) = 0;
};

} // namespace mdlapi
