// The engine's listings and memory dumps: the requests recorded from the
// command line, the listings written at the init step and the dumps written
// at the end step.
#pragma once

#include "Framework/pyx/XOBAUtils.h"
#include "interfaces/xoba/XOBARecords.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace pyx {

class SimulationEngine;

class EngineListings {
public:
    explicit EngineListings(SimulationEngine& engine);
    EngineListings(const EngineListings&) = delete;
    EngineListings& operator=(const EngineListings&) = delete;

    // The requests only record; each is true.
    bool requestListInstances(const std::string& file);
    bool requestListRegisters(const std::string& file);
    // Also asks for the register listing.
    bool requestCheckRegisters(const std::string& file);
    bool requestListMemory(const std::string& file);
    void addDump(const std::string& instance, const std::string& file, const std::string& memorySpace, uint64_t address,
                 uint64_t size);
    // Writes the requested listings; true when any was requested.
    bool runListings();
    void listInstances(std::ostream& out);
    void listRegisters(std::ostream& out);
    void listMemory(std::ostream& out);
    void dumpMemory();

private:
    struct DumpRequest {
        std::string instance;
        std::string file;
        std::string memorySpace;
        uint64_t address;
        uint64_t size;
    };
    struct RegisterTables;
    struct RegisterListing;
    void listGroupRegisters(RegisterListing& l, uint32_t groupID, uint32_t count);
    void listRegister(RegisterListing& l, const mdlapi::XOBARegInfo_t& reg, const std::string& indent);

    SimulationEngine& engine;
    // Each listing with its output file (empty: standard output).
    bool listInstancesRequested = false;
    bool listRegistersRequested = false;
    bool listMemoryRequested = false;
    bool checkRegisters = false;
    std::string listInstancesFile;
    std::string listRegistersFile;
    std::string listMemoryFile;
    std::vector<DumpRequest> dumpRequests;
};

} // namespace pyx
