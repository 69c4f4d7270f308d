// The exported API functions on the sample platform, before the run.
//   api_check values TEXT...   sets top.core0.id_text to each TEXT in turn and
//                              prints one JSON line per TEXT with every typed
//                              read: {"text": .., "short": [ok, value], ...}
//   api_check trace-plugin     asks for two plug-ins the deprecated way and
//                              prints the engine's plug-in requests
//   api_check cpi-file NAME    asks for the CPI file NAME and prints the requests
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_simdebug.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

template <typename T>
void field(const char* name, T initial)
{
    T v = initial;
    const bool ok = pyx::pyx_get_parameter("top.core0.id_text", v);
    std::cout << ", \"" << name << "\": [" << (ok ? "true" : "false") << ", " << +v << "]";
}

void printRequests()
{
    std::cout << "{\"requests\": [";
    const char* sep = "";
    for (const std::string& r : pyx::SimulationEngine::instance()->getPluginRequests()) {
        std::cout << sep << "\"" << r << "\"";
        sep = ", ";
    }
    std::cout << "]}" << std::endl;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("api_check", &control);
    toy::ToyFactory factory;
    auto top = std::make_unique<toy::ToyTop>("module", "top", &factory);

    if (mode == "values") {
        for (int i = 2; i < argc; ++i) {
            if (!pyx::pyx_set_parameter("top.core0.id_text", argv[i]))
                return 3;
            std::cout << "{\"text\": \"" << argv[i] << "\"";
            field<bool>("bool", true);
            // 77: a value no answer here gives, so an untouched out value shows
            field<short>("short", 77);
            field<unsigned short>("ushort", 77);
            field<int>("int", 77);
            field<unsigned int>("uint", 77);
            field<long>("long", 77);
            field<unsigned long>("ulong", 77);
            field<long long>("llong", 77);
            field<unsigned long long>("ullong", 77);
            std::cout << "}" << std::endl;
        }
    } else if (mode == "trace-plugin") {
        pyx::pyx_load_trace_plugin("A=<<internal><UnpredArchMsg>>");
        pyx::pyx_load_trace_plugin("B=<<internal><UnpredArchMsg>>");
        printRequests();
    } else if (mode == "cpi-file" && argc > 2) {
        pyx::pyx_set_cpi_file(argv[2]);
        printRequests();
    } else {
        return 2;
    }
    return 0;
}
