// The parameter adapter's four operations and its detach.
#include "debug/xoba/ParameterIFtoXOBA2Adapter.h"

namespace {

// Lets a debugger reach a plug-in's parameters through the XOBA interface for as long as the
// plug-in lives. A maker object, handed over during static initialisation, creates the adapters
// and detaches them. The parameter operations take the adapter's mutex, check the plug-in pointer
// and pass the call on while still holding the lock. detach clears that pointer under the same
// mutex, so a call either finishes before it or finds null.
const char kHint[] = "You need a newer release of the model to work with this plugin.\n";

// The plug-in instances manager reaches the adapter through this maker.
class AdapterMaker : public vq::ParameterAdapterMaker {
public:
    mdlapi::XOBA* makeAdapter(mdlapi::CAInterface* parameterInterface) override
    {
        // The cast is not checked at run time, so the argument must really be a
        // ParameterInterface. Nothing here deletes the new adapter.
        return new ParameterIFtoXOBA2Adapter(static_cast<YRB::v0::ParameterInterface*>(parameterInterface));
    }
    void detach(mdlapi::XOBA* adapter) override
    {
        // Null is ignored. Any other pointer must come from makeAdapter, because this cast is
        // unchecked too.
        if (adapter)
            static_cast<ParameterIFtoXOBA2Adapter*>(adapter)->detach();
    }
};

AdapterMaker g_maker;
// The comma expression exists for its side effect: initialising the flag registers the maker. It
// must stay below g_maker, as objects of one source file are initialised in order of definition.
const bool g_registered = (vq::setParameterAdapterMaker(&g_maker), true);

} // namespace

ParameterIFtoXOBA2Adapter::ParameterIFtoXOBA2Adapter(YRB::v0::ParameterInterface* parameterInterface)
    : m_parameterInterface(parameterInterface), m_registry("ParameterIFtoXOBA2Adapter", true)
{
    (void)g_registered;
    m_registry.EnableRevisionErrors(kHint);
    // Makes ObtainInterface answer the name "mdlapi.XOBA2" with this object.
    m_registry.RegisterInterface("mdlapi.XOBA2", 0, this);
}

ParameterIFtoXOBA2Adapter::~ParameterIFtoXOBA2Adapter() = default;

vq::ParameterAdapterMaker* ParameterIFtoXOBA2Adapter::maker() { return &g_maker; }

mdlapi::CAInterface* ParameterIFtoXOBA2Adapter::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                uint32_t* actualRev)
{
    return m_registry.ObtainInterface(ifName, minRev, actualRev);
}

// The engine keeps the adapter as a debug target after the plug-in was
// released at the end of the simulation: handing a debugger's call on then
// would run freed plug-in code, so calls stop reaching the plug-in.
void ParameterIFtoXOBA2Adapter::detach()
{
    // Waits for a parameter call in flight. The mutex is not recursive, so a plug-in must not call
    // detach or another parameter operation of this adapter from inside such a call. Detaching
    // twice has the same result as once.
    std::lock_guard<std::mutex> guard(m_lock);
    m_parameterInterface = nullptr;
}

mdlapi::XOBAReturn_t ParameterIFtoXOBA2Adapter::XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                                  uint32_t* actualNumOfParams,
                                                                  mdlapi::XOBAParameterInfo_t* params)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // After detach the count and the array are left as they were, so the caller has to look at the
    // status before using either.
    if (!m_parameterInterface)
        return mdlapi::XOBA_STATUS_TargetNotResponding;
    return m_parameterInterface->GetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

mdlapi::XOBAReturn_t ParameterIFtoXOBA2Adapter::XOBAGetParameterInfo(const char* parameterName,
                                                                     mdlapi::XOBAParameterInfo_t* param)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_parameterInterface)
        return mdlapi::XOBA_STATUS_TargetNotResponding;
    return m_parameterInterface->GetParameterInfo(parameterName, param);
}

mdlapi::XOBAReturn_t ParameterIFtoXOBA2Adapter::XOBAGetParameterValues(uint32_t parameterCount,
                                                                       uint32_t* actualNumOfParamsRead,
                                                                       mdlapi::XOBAParameterValue_t* paramValuesOut)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_parameterInterface)
        return mdlapi::XOBA_STATUS_TargetNotResponding;
    return m_parameterInterface->GetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

mdlapi::XOBAReturn_t ParameterIFtoXOBA2Adapter::XOBASetParameters(uint32_t parameterCount,
                                                                  mdlapi::XOBAParameterValue_t* parameters,
                                                                  mdlapi::XOBAFactoryErrorMessage_t* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The error record is not filled in on this path; the status alone tells that nothing was set.
    if (!m_parameterInterface)
        return mdlapi::XOBA_STATUS_TargetNotResponding;
    return m_parameterInterface->SetParameters(parameterCount, parameters, error);
}
