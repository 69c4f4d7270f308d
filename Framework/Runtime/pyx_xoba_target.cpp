// The exported debug target class: every operation forwards to its state.
#include "Framework/Runtime/pyx_xoba_target.h"

#include "Framework/Runtime/PyxXOBATargetImpl.h"

namespace pyx {

// Every other virtual of the interface is pure, so this is the one definition the interface itself
// needs for derived classes to link.
pyx_debug_target_if::~pyx_debug_target_if() = default;

// The state object exists from here until the destructor, which is why the other members use impl
// without a null check.
pyx_xoba_target::pyx_xoba_target(const char* targetName, const char* instanceName, const char* componentType,
                                 const char* version)
    : impl(new PyxXOBATargetImpl(targetName, instanceName, componentType, version))
{}

// Deleting needs the complete PyxXOBATargetImpl type, which the public header only declares; the
// destructor therefore has to stay in this source file.
pyx_xoba_target::~pyx_xoba_target() { delete impl; }

const char* pyx_xoba_target::get_target_name() { return impl->targetName(); }

const char* pyx_xoba_target::get_instance_name() { return impl->instanceName(); }

const char* pyx_xoba_target::get_component_type() { return impl->componentType(); }

const char* pyx_xoba_target::get_target_version() { return impl->targetVersion(); }

mdlapi::XOBA* pyx_xoba_target::get_xoba() { return impl->xoba(); }

void pyx_xoba_target::register_interface(const char* name, uint32_t revision, mdlapi::CAInterface* interface)
{
    impl->registerInterface(name, revision, interface);
}

void pyx_xoba_target::set_registers_if(pyx_debug_registers_if* registers) { impl->setRegistersIf(registers); }

uint32_t pyx_xoba_target::add_group(const char* name, const char* description)
{
    return impl->addGroup(name, description);
}

uint32_t pyx_xoba_target::get_curr_group_id() { return impl->currGroupId(); }

// No group is passed along: a register's group is either left to the state object or set with
// register_is_in_group().
uint32_t pyx_xoba_target::add_register(const char* name, const char* description, uint32_t bitsWide,
                                       pyx_debug_access_type access)
{
    return impl->addRegister(name, description, bitsWide, access);
}

uint32_t pyx_xoba_target::get_curr_register_number() { return impl->currRegisterNumber(); }

void pyx_xoba_target::register_is_compound(uint32_t reg) { impl->registerIsCompound(reg); }

uint32_t pyx_xoba_target::add_bitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                                       uint32_t bitsWide)
{
    return impl->addBitfield(parent, name, description, lsbOffset, bitsWide);
}

void pyx_xoba_target::register_has_symbols(uint32_t reg, uint32_t count, const char** symbols)
{
    impl->registerHasSymbols(reg, count, symbols);
}

// The program counter has its own call on the state object, unlike the stack pointer, link
// register and status register, which are recorded as named features.
void pyx_xoba_target::register_is_pc(uint32_t reg) { impl->registerIsPc(reg); }

// The role is carried by the text alone: register_is_sp(13) becomes
// addToExtendedTargetFeatures(13, "SP_REGNUM"). The link and status registers differ from this
// only in their text, so the spelling matters.
void pyx_xoba_target::register_is_sp(uint32_t reg) { impl->addToExtendedTargetFeatures(reg, "SP_REGNUM"); }

void pyx_xoba_target::register_is_lr(uint32_t reg) { impl->addToExtendedTargetFeatures(reg, "LR_REGNUM"); }

void pyx_xoba_target::register_is_status(uint32_t reg) { impl->addToExtendedTargetFeatures(reg, "STATUS_REGNUM"); }

void pyx_xoba_target::register_is_in_group(uint32_t reg, uint32_t group) { impl->registerIsInGroup(reg, group); }

// Shares registerBptCheck() with has_register_bpt(). The last argument tells the two apart, true
// here and false there, so swapping it turns one operation into the other.
bool pyx_xoba_target::register_bpt_check(uint32_t reg, bool readAccess)
{
    return impl->registerBptCheck(reg, readAccess, true);
}

// The caller names no kind of access, so readAccess is passed as false; the second false selects
// the query form.
bool pyx_xoba_target::has_register_bpt(uint32_t reg) { return impl->registerBptCheck(reg, false, false); }

void pyx_xoba_target::set_memory_if(pyx_debug_memory_if* memory) { impl->setMemoryIf(memory); }

// maxAddress comes before minAddress here and in addSpace(). Both have the same type, so the
// compiler does not notice a swap.
uint32_t pyx_xoba_target::add_space(const char* name, const char* description, uint32_t bitsPerMau,
                                    const uint64_t& maxAddress, const uint64_t& minAddress, bool isProgram,
                                    bool isVirtual, uint8_t endianness)
{
    return impl->addSpace(name, description, bitsPerMau, maxAddress, minAddress, isProgram, isVirtual, endianness);
}

// The block names no space; which space it belongs to is left to the state object.
uint32_t pyx_xoba_target::add_block(const char* name, const char* description, const uint64_t& start,
                                    const uint64_t& end, pyx_debug_access_type access)
{
    return impl->addBlock(name, description, start, end, access);
}

// For space 1, address 0x100 and a read, the state object gets (1, 0x100, true, true);
// has_memory_bpt() for the same place sends (1, 0x100, false, false).
bool pyx_xoba_target::memory_bpt_check(uint32_t space, const uint64_t& address, bool readAccess)
{
    return impl->memoryBptCheck(space, address, readAccess, true);
}

bool pyx_xoba_target::has_memory_bpt(uint32_t space, const uint64_t& address)
{
    return impl->memoryBptCheck(space, address, false, false);
}

void pyx_xoba_target::set_params_if(pyx_debug_params_if* params) { impl->setParamsIf(params); }

uint32_t pyx_xoba_target::add_param(const char* name, const char* description, pyx_debug_param_value_type type,
                                    bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                    const char* defaultText)
{
    return impl->addParam(name, description, type, isRunTime, minValue, maxValue, defaultValue, defaultText);
}

void pyx_xoba_target::set_control_if(pyx_debug_control_if* control) { impl->setControlIf(control); }

// Program breakpoints take no access kind, so the final flag is the only difference from
// has_program_bpt(): true for the check, false for the query.
bool pyx_xoba_target::program_bpt_check(uint32_t space, const uint64_t& address)
{
    return impl->programBptCheck(space, address, true);
}

bool pyx_xoba_target::has_program_bpt(uint32_t space, const uint64_t& address)
{
    return impl->programBptCheck(space, address, false);
}

// Stop and step reach the state object through the same call, and __LINE__ is the only thing that
// differs between them. Keep the two definitions on separate lines, and expect the number to move
// when lines are added above.
void pyx_xoba_target::stop_acknowledge(bool atDebugPoint) { impl->acknowledge(atDebugPoint, __LINE__); }

void pyx_xoba_target::step_acknowledge(bool atDebugPoint) { impl->acknowledge(atDebugPoint, __LINE__); }

void pyx_xoba_target::reset_done() { impl->resetDone(); }

void pyx_xoba_target::set_disass_if(pyx_debug_disass_if* disass) { impl->setDisassIf(disass); }

void pyx_xoba_target::add_mode(uint32_t mode, const char* name) { impl->addMode(mode, name); }

} // namespace pyx
