// A debug target for a SystemC model written by the host: the model describes
// its registers, memory, parameters and modes with the construction calls and
// hands over its host interfaces; the target answers debuggers over XOBA.
#pragma once

#include "Framework/pyx/PyxDebugInterfaces.h"
#include "interfaces/Export.h"

#include <cstdint>

namespace mdlapi {
// Only pointers to these types appear below, so a host can include this header without their
// definitions.
class CAInterface;
class XOBA;
} // namespace mdlapi

namespace pyx {

// The calls fall into three kinds: those that describe the model (add_*, register_is_*), those
// that hand over host interfaces (set_*_if), and those the model makes while it runs (breakpoint
// checks and acknowledgements). Everything but the destructor is pure virtual. Hosts call through
// the virtual table, so adding, removing or reordering virtual functions requires them to be
// rebuilt.
class PYX_EXPORT pyx_debug_target_if {
public:
    // Virtual so that a target can be deleted through a pointer to this interface.
    virtual ~pyx_debug_target_if();

    virtual const char* get_target_name() = 0;
    virtual const char* get_instance_name() = 0;
    virtual const char* get_component_type() = 0;
    virtual const char* get_target_version() = 0;
    virtual mdlapi::XOBA* get_xoba() = 0;
    virtual void register_interface(const char* name, uint32_t revision, mdlapi::CAInterface* interface) = 0;

    virtual void set_registers_if(pyx_debug_registers_if* registers) = 0;
    virtual uint32_t add_group(const char* name, const char* description) = 0;
    virtual uint32_t get_curr_group_id() = 0;
    // bitsWide and access complete the description; the group is not a parameter, see
    // register_is_in_group().
    virtual uint32_t add_register(const char* name, const char* description, uint32_t bitsWide,
                                  pyx_debug_access_type access) = 0;
    virtual uint32_t get_curr_register_number() = 0;
    virtual void register_is_compound(uint32_t reg) = 0;
    // parent comes first, ahead of the name, unlike in the other add calls. lsbOffset and bitsWide
    // have the same type, so a swapped pair still compiles.
    virtual uint32_t add_bitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                                  uint32_t bitsWide) = 0;
    // symbols stays the host's and must live as long as the target.
    virtual void register_has_symbols(uint32_t reg, uint32_t count, const char** symbols) = 0;
    virtual void register_is_pc(uint32_t reg) = 0;
    virtual void register_is_sp(uint32_t reg) = 0;
    virtual void register_is_lr(uint32_t reg) = 0;
    virtual void register_is_status(uint32_t reg) = 0;
    virtual void register_is_in_group(uint32_t reg, uint32_t group) = 0;
    // The model passes the kind of access it is making, true for a read. has_register_bpt() asks
    // about the register without one.
    virtual bool register_bpt_check(uint32_t reg, bool readAccess) = 0;
    virtual bool has_register_bpt(uint32_t reg) = 0;

    virtual void set_memory_if(pyx_debug_memory_if* memory) = 0;
    // Mind the order: maxAddress precedes minAddress, while add_block() takes its start before its
    // end.
    virtual uint32_t add_space(const char* name, const char* description, uint32_t bitsPerMau,
                               const uint64_t& maxAddress, const uint64_t& minAddress, bool isProgram, bool isVirtual,
                               uint8_t endianness) = 0;
    virtual uint32_t add_block(const char* name, const char* description, const uint64_t& start, const uint64_t& end,
                               pyx_debug_access_type access) = 0;
    virtual bool memory_bpt_check(uint32_t space, const uint64_t& address, bool readAccess) = 0;
    virtual bool has_memory_bpt(uint32_t space, const uint64_t& address) = 0;

    virtual void set_params_if(pyx_debug_params_if* params) = 0;
    // The integer limits and the default text are both part of every call, whatever type is given.
    virtual uint32_t add_param(const char* name, const char* description, pyx_debug_param_value_type type,
                               bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                               const char* defaultText) = 0;

    // DebugTargetController holds pyx_debug_control_if pointers without owning them, so a control
    // registered there must outlive its registration. In its debug_stop() a true result means the
    // target is still running and a false one that it is already at a debug point. The controller
    // makes that call, debug_run() and debug_step() with its table lock held.
    virtual void set_control_if(pyx_debug_control_if* control) = 0;
    virtual bool program_bpt_check(uint32_t space, const uint64_t& address) = 0;
    virtual bool has_program_bpt(uint32_t space, const uint64_t& address) = 0;
    // When a requested stop cannot complete at once, DebugTargetController starts a timer, 3
    // seconds unless TQ_PYX_STOP_TIMEOUT_SEC says otherwise. If it runs out, the controller warns
    // with the names of the targets not at a debug point and asks the host to stop anyway.
    virtual void stop_acknowledge(bool atDebugPoint) = 0;
    virtual void step_acknowledge(bool atDebugPoint) = 0;
    virtual void reset_done() = 0;

    virtual void set_disass_if(pyx_debug_disass_if* disass) = 0;
    virtual void add_mode(uint32_t mode, const char* name) = 0;
};

// Declared only, so changes to the state class do not alter this header or the size of
// pyx_xoba_target.
class PyxXOBATargetImpl;

// The concrete target a host creates or derives from. It keeps no data beyond one pointer, and
// each override passes its arguments to the state object behind it.
class PYX_EXPORT pyx_xoba_target : public pyx_debug_target_if {
public:
    pyx_xoba_target(const char* targetName, const char* instanceName, const char* componentType, const char* version);
    ~pyx_xoba_target() override;

    // The destructor deletes impl, so a copy sharing the pointer would delete it twice. Deleting
    // the copy operations also leaves the class without implicit moves; hold targets by pointer or
    // reference.
    pyx_xoba_target(const pyx_xoba_target&) = delete;
    pyx_xoba_target& operator=(const pyx_xoba_target&) = delete;

    const char* get_target_name() override;
    const char* get_instance_name() override;
    const char* get_component_type() override;
    const char* get_target_version() override;
    mdlapi::XOBA* get_xoba() override;
    void register_interface(const char* name, uint32_t revision, mdlapi::CAInterface* interface) override;

    void set_registers_if(pyx_debug_registers_if* registers) override;
    uint32_t add_group(const char* name, const char* description) override;
    uint32_t get_curr_group_id() override;
    uint32_t add_register(const char* name, const char* description, uint32_t bitsWide,
                          pyx_debug_access_type access) override;
    uint32_t get_curr_register_number() override;
    void register_is_compound(uint32_t reg) override;
    uint32_t add_bitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                          uint32_t bitsWide) override;
    void register_has_symbols(uint32_t reg, uint32_t count, const char** symbols) override;
    void register_is_pc(uint32_t reg) override;
    void register_is_sp(uint32_t reg) override;
    void register_is_lr(uint32_t reg) override;
    void register_is_status(uint32_t reg) override;
    void register_is_in_group(uint32_t reg, uint32_t group) override;
    bool register_bpt_check(uint32_t reg, bool readAccess) override;
    bool has_register_bpt(uint32_t reg) override;

    void set_memory_if(pyx_debug_memory_if* memory) override;
    uint32_t add_space(const char* name, const char* description, uint32_t bitsPerMau, const uint64_t& maxAddress,
                       const uint64_t& minAddress, bool isProgram, bool isVirtual, uint8_t endianness) override;
    uint32_t add_block(const char* name, const char* description, const uint64_t& start, const uint64_t& end,
                       pyx_debug_access_type access) override;
    bool memory_bpt_check(uint32_t space, const uint64_t& address, bool readAccess) override;
    bool has_memory_bpt(uint32_t space, const uint64_t& address) override;

    void set_params_if(pyx_debug_params_if* params) override;
    uint32_t add_param(const char* name, const char* description, pyx_debug_param_value_type type, bool isRunTime,
                       int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText) override;

    void set_control_if(pyx_debug_control_if* control) override;
    bool program_bpt_check(uint32_t space, const uint64_t& address) override;
    bool has_program_bpt(uint32_t space, const uint64_t& address) override;
    void stop_acknowledge(bool atDebugPoint) override;
    void step_acknowledge(bool atDebugPoint) override;
    void reset_done() override;

    void set_disass_if(pyx_debug_disass_if* disass) override;
    void add_mode(uint32_t mode, const char* name) override;

private:
    // Owned: created in the constructor, deleted in the destructor and not replaced in between.
    PyxXOBATargetImpl* impl;
};

} // namespace pyx
