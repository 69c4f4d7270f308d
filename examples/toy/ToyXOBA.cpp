#include "examples/toy/ToyXOBA.h"

#include "examples/toy/ToyCore.h"

#include <algorithm>
#include <cstring>

namespace toy {

using mdlapi::XOBA_STATUS_BufferSize;
using mdlapi::XOBA_STATUS_GeneralError;
using mdlapi::XOBA_STATUS_IllegalArgument;
using mdlapi::XOBA_STATUS_OK;
using mdlapi::XOBA_STATUS_UnknownCommand;

mdlapi::CAInterface* ToyXOBA::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || minRev > 0)
        return nullptr;
    if (std::strcmp(ifName, "mdlapi.XOBA2") != 0 && std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (actualRev)
        *actualRev = 0;
    return this;
}

mdlapi::XOBAReturn_t ToyXOBA::fail(XOBAReturn_t status, std::string text)
{
    m_error = std::move(text);
    return status;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                                char* errorMessage)
{
    if (actualMessageLength)
        *actualMessageLength = static_cast<uint32_t>(m_error.size() + 1);
    if (!errorMessage || maxMessageLength == 0)
        return XOBA_STATUS_BufferSize;
    const size_t n = std::min<size_t>(m_error.size(), maxMessageLength - 1);
    std::memcpy(errorMessage, m_error.data(), n);
    errorMessage[n] = '\0';
    return n == m_error.size() ? XOBA_STATUS_OK : XOBA_STATUS_BufferSize;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* callback, char* enable)
{
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    const bool strings = !enable || enable[mdlapi::XOBA_CB_String] == 1;
    m_callbacks.emplace_back(callback, strings);
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* callback)
{
    const auto before = m_callbacks.size();
    m_callbacks.erase(
        std::remove_if(m_callbacks.begin(), m_callbacks.end(), [&](const auto& e) { return e.first == callback; }),
        m_callbacks.end());
    return before == m_callbacks.size() ? XOBA_STATUS_IllegalArgument : XOBA_STATUS_OK;
}

bool ToyXOBA::sendString(const std::string& text)
{
    bool sent = false;
    for (const auto& [cb, strings] : m_callbacks)
        if (strings) {
            cb->doString(text.c_str());
            sent = true;
        }
    return sent;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                              char* response)
{
    if (!command || commandLength == 0)
        return fail(XOBA_STATUS_IllegalArgument, "empty command");
    // the length counts the terminating zero; never read past it
    const std::string text(command, strnlen(command, commandLength));
    if (response && maxResponseLength)
        response[0] = '\0';
    static const std::string loadApp = "LoadApp:";
    if (text.compare(0, loadApp.size(), loadApp) != 0)
        return fail(XOBA_STATUS_UnknownCommand, "unknown command '" + text + "'");
    std::string error;
    if (!m_core.loadApp(text.substr(loadApp.size()), error))
        return fail(XOBA_STATUS_GeneralError, error);
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info)
{
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    std::strncpy(info->targetName, "toy4", sizeof info->targetName - 1);
    std::strncpy(info->instanceName, m_core.getHierarchicalName().c_str(), sizeof info->instanceName - 1);
    std::strncpy(info->description, m_core.idText().c_str(), sizeof info->description - 1);
    info->executesSoftware = true;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAExecSingleStep(uint32_t instructionCount, int8_t, int8_t)
{
    for (uint32_t i = 0; i < instructionCount; ++i)
        if (!m_core.step())
            break;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetInstructionCount(uint64_t& instructionCount)
{
    instructionCount = m_core.instructionCount();
    return XOBA_STATUS_OK;
}

uint64_t ToyXOBA::XOBAGetPC() { return m_core.state().pc; }

uint64_t ToyXOBA::XOBAGetPC(bool* isVirtual)
{
    if (isVirtual)
        *isVirtual = false;
    return m_core.state().pc;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAMemWrite(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                           const uint8_t* data, uint32_t* written, uint8_t)
{
    if (written)
        *written = 0;
    if (unitSize != 1 || !data || start.location.space != 0)
        return fail(XOBA_STATUS_IllegalArgument, "memory \"mem\" has 8-bit units in space 0");
    const uint32_t n = m_core.writeMemory(start.location.address, data, units);
    if (written)
        *written = n;
    return n == units ? XOBA_STATUS_OK : fail(XOBA_STATUS_IllegalArgument, "write outside memory");
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAMemRead(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                          uint8_t* data, uint32_t* read, uint8_t)
{
    if (read)
        *read = 0;
    if (unitSize != 1 || !data || start.location.space != 0)
        return fail(XOBA_STATUS_IllegalArgument, "memory \"mem\" has 8-bit units in space 0");
    const uint32_t n = m_core.readMemory(start.location.address, data, units);
    if (read)
        *read = n;
    return n == units ? XOBA_STATUS_OK : fail(XOBA_STATUS_IllegalArgument, "read outside memory");
}

} // namespace toy
