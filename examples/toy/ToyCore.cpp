// The sample core: a toy4 interpreter run by a scheduler thread in quanta.
#include "examples/toy/ToyCore.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "component/Binding.h"
#include "component/scheduler/TimeConversion.h"
#include "component/context/SimulationContext.h"
#include "component/registry/ComponentRegistry.h"
#include "debug/component/CATarvoInterface.h"
#include "debug/tarvo/XOBATarvoAdapter.h"
#include "plugins/cpi/CPIPerClassUtils.h"
#include "plugins/cpi/CoreProfile.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "loader/core/ObjectLoader.h"
#include "tarvo/services/TarvoExecutionServiceGetters.h"
#include "tarvo/services/TarvoInstanceSemihosting.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

namespace toy {

namespace {

int32_t sext(uint32_t v, int bits)
{
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int32_t>((v ^ m) - m);
}

struct Opcode {
    uint32_t code;
    const char* name;
};
const Opcode kOpcodes[] = {{0x01, "ADDI"}, {0x02, "B"},    {0x03, "BNZ"}, {0x04, "ST"},
                           {0x05, "BR"},   {0x7E, "TRAP"}, {0x7F, "HALT"}};

const char* mnemonic(uint32_t op)
{
    for (const Opcode& o : kOpcodes)
        if (o.code == op)
            return o.name;
    return "(invalid)";
}

// The registration component a core offers a plug-in under the service's
// name; every core of the simulation takes its handlers from the factories
// it collected.
template <class I>
class ServiceComponent : public vq::FactoryPluginInterface<I> {
public:
    using Factory = typename vq::FactoryPluginInterface<I>::Factory;
    ServiceComponent(const char* name, ToyPluginServices* owner) : name(name), owner(owner) {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::strcmp(ifName, name) == 0 ? this : nullptr;
    }
    // A factory of another framework generation would not match the
    // interfaces compiled in here.
    bool registerFactory(Factory* factory, uint32_t major, uint32_t, uint32_t) override
    {
        if (!factory || major != vq::kFactoryVersionMajor)
            return false;
        factories.push_back(factory);
        return true;
    }
    const char* name;
    ToyPluginServices* owner;
    std::vector<Factory*> factories;
};

} // namespace

namespace {

namespace t = tarvo::r0main;

ToyCore& coreOf(void* o) { return *static_cast<ToyCore*>(o); }

t::TarvoErrorCode setRemainingSteps(void* o, uint64_t steps, const std::string& unit)
{
    if (unit != "instruction")
        return t::E_unit_not_supported;
    coreOf(o).xoba().stopAfter(steps);
    return t::E_ok;
}

t::TarvoErrorCode getRemainingSteps(void* o, uint64_t& steps, const std::string& unit)
{
    if (unit != "instruction")
        return t::E_unit_not_supported;
    steps = coreOf(o).xoba().stepsLeft();
    return t::E_ok;
}

t::TarvoErrorCode getStepCounter(void* o, uint64_t& value, const std::string& unit)
{
    if (unit != "instruction")
        return t::E_unit_not_supported;
    value = coreOf(o).instructionCount();
    return t::E_ok;
}

t::TarvoErrorCode currentMode(void*, std::string& mode)
{
    mode = "toy";
    return t::E_ok;
}

// The bytes come packed eight to a word, the first in the low byte.
uint32_t wordAt(const std::vector<uint64_t>& data, uint64_t byte)
{
    uint32_t w = 0;
    for (uint64_t i = 0; i < 4; ++i)
        w |= static_cast<uint32_t>((data[(byte + i) / 8] >> (8 * ((byte + i) % 8))) & 0xFF) << (8 * i);
    return w;
}

std::string hexWord(uint32_t w)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", w);
    return text;
}

t::TarvoErrorCode disassembly(void*, uint64_t address, const std::string& mode, const std::vector<uint64_t>& data,
                              uint64_t count, uint64_t, std::vector<t::DisassemblyLine>& lines)
{
    // whole words only: a range cut at the end of memory ends there
    const uint64_t bytes = data.size() * 8;
    for (uint64_t i = 0; i < count && (i + 1) * 4 <= bytes; ++i) {
        const uint32_t w = wordAt(data, i * 4);
        lines.push_back({address + i * 4, hexWord(w), ToyCore::disassemble(w, address + i * 4, mode)});
    }
    return t::E_ok;
}

t::TarvoErrorCode opcodeDisassembly(void*, const std::vector<uint64_t>& opcode, uint64_t address,
                                    const std::string& mode, const t::TarvoValueMap&, t::DisassemblyLine& line)
{
    if (opcode.empty())
        return t::E_data_size_error;
    const uint32_t w = static_cast<uint32_t>(opcode[0]);
    line = {address, hexWord(w), ToyCore::disassemble(w, address, mode)};
    return t::E_ok;
}

t::TarvoErrorCode loadImageFile(void* o, const std::string& path)
{
    std::string error;
    return coreOf(o).loadApp(path, error) ? t::E_ok : t::E_image_format_error;
}

// The loader reads files: the bytes go through a private temporary one.
t::TarvoErrorCode loadImageData(void* o, const std::vector<uint8_t>& bytes)
{
    std::string name = (std::filesystem::temp_directory_path() / "toy-image-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return t::E_image_format_error;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    std::string error;
    const bool loaded = written && coreOf(o).loadApp(name, error);
    std::filesystem::remove(name);
    return loaded ? t::E_ok : t::E_image_format_error;
}

} // namespace

std::string ToyCore::disassemble(uint32_t w, uint64_t pc, const std::string& mode)
{
    char text[64];
    if (mode == "words") {
        std::snprintf(text, sizeof text, ".word 0x%08x", w);
        return text;
    }
    const uint32_t op = w >> 24, rd = (w >> 20) & 15, rs = (w >> 16) & 15;
    const auto target = [pc](int64_t words) { return static_cast<unsigned long long>(pc + uint64_t(words * 4)); };
    const bool regsOk = rd < 4 && rs < 4;
    switch (op) {
    case 0x01:
        if (regsOk)
            std::snprintf(text, sizeof text, "ADDI r%u, r%u, %d", rd, rs, sext(w, 16));
        else
            return "(invalid)";
        break;
    case 0x02:
        std::snprintf(text, sizeof text, "B 0x%llx", target(sext(w, 24)));
        break;
    case 0x03:
        if (rs > 3)
            return "(invalid)";
        std::snprintf(text, sizeof text, "BNZ r%u, 0x%llx", rs, target(sext(w, 16)));
        break;
    case 0x04:
        if (!regsOk)
            return "(invalid)";
        std::snprintf(text, sizeof text, "ST r%u, r%u, %d", rd, rs, sext(w, 16));
        break;
    case 0x05:
        if (rs > 3)
            return "(invalid)";
        std::snprintf(text, sizeof text, "BR r%u", rs);
        break;
    case 0x7E:
        std::snprintf(text, sizeof text, "TRAP %u", w & 0xFFFFFF);
        break;
    case 0x7F:
        return "HALT";
    default:
        return "(invalid)";
    }
    return text;
}

void ToyCore::attachTarvoServices(tarvo::r0main::TarvoInstanceBuilder& builder)
{
    t::TarvoInstanceStep& step = t::getStepService(builder);
    step.setSetRemainingStepsDelegate(this, &setRemainingSteps);
    step.setGetRemainingStepsDelegate(this, &getRemainingSteps);
    step.setGetStepCounterValueDelegate(this, &getStepCounter);
    t::TarvoInstanceDisassembler& dis = t::getDisassemblerService(builder);
    dis.addMode("toy", "toy4 instructions: mnemonic and operands", 4);
    dis.addMode("words", "one 32-bit word per line", 4);
    dis.setCurrentModeDelegate(this, &currentMode);
    dis.setDisassemblyDelegate(this, &disassembly);
    dis.setOpcodeDisassemblyDelegate(this, &opcodeDisassembly);
    t::TarvoInstanceImage& image = t::getImageService(builder);
    image.setLoadImageFileDelegate(this, &loadImageFile);
    image.setLoadImageDataDelegate(this, &loadImageData);
    m_semihosting = &t::getSemihostingService(builder);
    // clients may answer TRAP 3 through their extension streams
    m_semihosting->enableExtensions();
}

class ToyPluginServices {
public:
    static constexpr const char* kCpi = "CPIPluginInterface";
    static constexpr const char* kFetch = "InstPrefetchPluginInterface";

    explicit ToyPluginServices(vq::ComponentRegistry* registry) : registry(registry)
    {
        registry->registerComponent(kCpi, &cpi);
        registry->registerComponent(kFetch, &fetch);
    }
    ~ToyPluginServices()
    {
        registry->unregisterComponent(kCpi);
        registry->unregisterComponent(kFetch);
    }
    // The services another core of this simulation registered, if any.
    static ToyPluginServices* find(vq::ComponentRegistry* registry)
    {
        auto* c = dynamic_cast<ServiceComponent<CPIPluginInterface>*>(registry->lookupComponent(kCpi));
        return c ? c->owner : nullptr;
    }

    vq::ComponentRegistry* registry;
    ServiceComponent<CPIPluginInterface> cpi{kCpi, this};
    ServiceComponent<InstPrefetchPluginInterface> fetch{kFetch, this};
};

ToyCore::ToyCore(const std::string& name, vq::SimulationContext* context, const ParameterMap& params)
    : QuarnComponent(name.c_str(), context, params, nullptr),
      m_mem(static_cast<size_t>(getParameterInt(params, "mem_size", 65536, 4096, 1 << 26))),
      m_clockHz(static_cast<uint64_t>(getParameterInt(params, "clock_hz", 100000000, 1, 1000000000000LL))),
      m_traceInst(getParameterBool(params, "trace_inst", false)),
      m_idText(getParameterString(params, "id_text", "toy4")),
      m_application(getParameterString(params, "application", "")), m_xoba(*this, params)
{
    getControlPort().init.addBinding(vq::Binding(this, &ToyCore::onInit));
    getControlPort().reset.addBinding(vq::Binding(this, &ToyCore::onReset));
    getControlPort().terminate.addBinding(vq::Binding(this, &ToyCore::onTerminate));
    // found by the engine as this core's debug target
    registerXOBAInterface("", static_cast<mdlapi::XOBA*>(&m_xoba));
    m_instSource.addField("PC", "address of the instruction", YRB::v1::TYPE_UINT, 8, 0);
    m_instSource.addField("OP", "opcode (bits 31-24)", YRB::v1::TYPE_ENUM, 4, 0);
    m_instSource.addField("TEXT", "mnemonic", YRB::v1::TYPE_STRING, 0, 32);
    m_exitSource.addField("EXITCODE", "exit code (R0 at HALT, else 255)", YRB::v1::TYPE_INT, 4, 0);
    m_exitSource.addField("KIND", "HALT or invalid (instruction)", YRB::v1::TYPE_STRING, 0, 16);
    m_exitSource.addField("REASON", "why the core halted", YRB::v1::TYPE_STRING, 0, 64);
    for (const Opcode& o : kOpcodes)
        m_instSource.addEnumElement(1, o.code, o.name);
    m_unalignedSource.addField("PC", "address of the branch", YRB::v1::TYPE_UINT, 8, 0);
    m_unalignedSource.addField("TARGET", "the register's value", YRB::v1::TYPE_UINT, 8, 0);
    m_unalignedMoreSource.addField("TARGET", "the register's value", YRB::v1::TYPE_UINT, 8, 0);
    m_unalignedMoreSource.addField("ALIGNED", "where execution goes on", YRB::v1::TYPE_UINT, 8, 0);
    m_unalignedWhySource.addField("PC", "address of the branch", YRB::v1::TYPE_UINT, 8, 0);
    m_unalignedWhySource.addField("TARGET", "the register's value", YRB::v1::TYPE_UINT, 8, 0);
    m_impDefHaltSource.addField("PC", "address of the word", YRB::v1::TYPE_UINT, 8, 0);
    m_impDefHaltSource.addField("WORD", "the word (0 outside memory)", YRB::v1::TYPE_UINT, 4, 0);
    m_trace.setParent(static_cast<mdlapi::XOBA*>(&m_xoba));
    m_trace.addEventSource(&m_instSource);
    m_trace.addEventSource(&m_exitSource);
    m_trace.addEventSource(&m_unalignedSource);
    m_trace.addEventSource(&m_unalignedMoreSource);
    m_trace.addEventSource(&m_unalignedWhySource);
    m_trace.addEventSource(&m_impDefHaltSource);
}

uint64_t ToyCore::cycleCount() const
{
    return m_hadCpi ? m_cycles.load(std::memory_order_relaxed) : instructionCount();
}

uint32_t ToyCore::readMemory(uint64_t address, uint8_t* data, uint32_t count) const
{
    if (address >= m_mem.size())
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_mem.size() - address));
    std::memcpy(data, m_mem.data() + address, n);
    return n;
}

uint32_t ToyCore::writeMemory(uint64_t address, const uint8_t* data, uint32_t count)
{
    if (address >= m_mem.size())
        return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, m_mem.size() - address));
    std::memcpy(m_mem.data() + address, data, n);
    if (n != 0)
        m_programGiven.store(true, std::memory_order_release);
    return n;
}

ToyCore::~ToyCore()
{
    dropHeldListener();
    releasePlugins();
    endTarvo();
}

void ToyCore::dropHeldListener()
{
    // A gone engine has cleared its instance and its listeners with it.
    if (m_heldListener != 0)
        if (pyx::SimulationEngine* e = pyx::SimulationEngine::instanceOrNull())
            e->removeHeldChangeListener(m_heldListener);
    m_heldListener = 0;
}

// The adapter's delegates point into the instance: it goes first.
void ToyCore::endTarvo()
{
    m_semihosting = nullptr;
    m_tarvoAdapter.reset();
    m_tarvo.reset();
}

void ToyCore::onInit()
{
    ensureScheduler();
    if (auto* e = pyx::SimulationEngine::instanceOrNull())
        m_xoba.connectEngine(e->lookupPort("xobaExec"), e->lookupPort("simExec"));
    // The plug-ins hand over their factories when the engine registers them
    // with the simulation, after init: the components must exist by then.
    mdlapi::CAInterface* global = getSimulationContext() ? getSimulationContext()->getGlobalInterface() : nullptr;
    auto* registry = global
        ? static_cast<vq::ComponentRegistry*>(global->ObtainInterface(vq::ComponentRegistry::IFNAME(), 0, nullptr))
        : nullptr;
    if (registry)
        offerPluginServices(registry);
    // A core that executes software owns its instance; the engine's adapter
    // manager leaves such a name alone.
    if (auto* connection = vq::obtainTarvoInterface(global); connection && !m_tarvo) {
        try {
            m_tarvo = std::make_unique<tarvo::r0main::TarvoInstance>(connection, "component." + getHierarchicalName(),
                                                                     tarvo::r0main::TarvoInstance::THROW_ON_ERROR);
            mdlapi::XOBATargetInfo_t info;
            m_xoba.XOBAGetTargetInfo(&info);
            m_tarvoAdapter = std::make_unique<vq::XOBATarvoAdapter>(m_tarvo.get(), static_cast<mdlapi::XOBA*>(&m_xoba),
                                                                    scheduler, &info);
            m_tarvoAdapter->setCheckpointInterface(&m_checkpoint);
            attachTarvoServices(m_tarvo->getBuilder());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: no Tarvo instance: %s\n", getHierarchicalName().c_str(), e.what());
            endTarvo();
        }
    }
    if (scheduler)
        m_thread.reset(scheduler->createThread(getHierarchicalName().c_str(), &m_runner));
}

void ToyCore::onReset(int)
{
    if (!m_application.empty()) {
        std::string error;
        if (!loadApp(m_application, error)) {
            std::fprintf(stderr, "%s: cannot load '%s': %s\n", getHierarchicalName().c_str(), m_application.c_str(),
                         error.c_str());
            m_loadFailed = true;
        }
    }
    if (m_thread)
        m_thread->start();
}

void ToyCore::startStandalone(vq::v1_scheduler::SchedulerInterfaceForComponents* s)
{
    scheduler = s;
    m_thread.reset(scheduler->createThread(getHierarchicalName().c_str(), &m_runner));
    onReset(0);
}

void ToyCore::onTerminate()
{
    m_thread.reset();
    releasePlugins();
    endTarvo();
}

void ToyCore::offerPluginServices(vq::ComponentRegistry* registry)
{
    if (m_services)
        return;
    m_services = ToyPluginServices::find(registry);
    // a name some other component holds stays its own
    if (!m_services && !registry->lookupComponent(ToyPluginServices::kCpi) &&
        !registry->lookupComponent(ToyPluginServices::kFetch)) {
        m_ownServices = std::make_unique<ToyPluginServices>(registry);
        m_services = m_ownServices.get();
    }
}

void ToyCore::connectPlugins()
{
    if (m_pluginsConnected || !m_services)
        return;
    m_pluginsConnected = true;
    const std::string path = getHierarchicalName();
    for (auto* f : m_services->cpi.factories) {
        m_cpiPlugin.reset(f->create());
        if (m_cpiPlugin)
            m_cpiHandler = m_cpiPlugin->getCoreProfile(path.c_str(), "ToyType");
        if (m_cpiHandler)
            break;
        m_cpiPlugin.reset();
    }
    for (auto* f : m_services->fetch.factories) {
        m_fetchPlugin.reset(f->create());
        if (m_fetchPlugin)
            m_fetchHandler = m_fetchPlugin->createHandler(this, 2, 0, 64);
        if (m_fetchHandler)
            break;
        m_fetchPlugin.reset();
    }
    m_hadCpi = m_cpiHandler != nullptr;
    m_hadFetch = m_fetchHandler != nullptr;
    if (auto* h = dynamic_cast<CPIPerClass::HandlerImplementation*>(m_cpiHandler))
        m_cpiProfile = h->profile();
    m_fetchBuiltin = dynamic_cast<InstPrefetchHandler*>(m_fetchHandler);
    if (m_fetchBuiltin && !m_fetchBuiltin->servesCache(this))
        m_fetchBuiltin = nullptr;
}

void ToyCore::releasePlugins()
{
    m_cpiProfile = nullptr;
    m_fetchBuiltin = nullptr;
    if (m_cpiHandler)
        m_cpiPlugin->releaseCoreProfile(m_cpiHandler);
    m_cpiHandler = nullptr;
    m_cpiPlugin.reset();
    if (m_fetchHandler)
        m_fetchHandler->release();
    m_fetchHandler = nullptr;
    m_fetchPlugin.reset();
    m_ownServices.reset();
    m_services = nullptr;
}

bool ToyCore::isPresent(uint64_t address, uint32_t)
{
    const uint64_t line = address >> 6;
    return m_lineTags[line & 63] == line + 1;
}

void ToyCore::prefetch(uint64_t address, uint32_t)
{
    const uint64_t line = address >> 6;
    m_lineTags[line & 63] = line + 1;
    ++m_prefetches;
}

void ToyCore::publishCycles()
{
    if (m_cpiHandler)
        m_cycles.store(static_cast<uint64_t>(m_cpiCycles + 0.5), std::memory_order_relaxed);
}

void ToyCore::account(uint64_t pc, uint32_t word)
{
    // published by publishCycles: a conversion per instruction would cost
    // more than the sum
    if (m_cpiProfile)
        m_cpiCycles += m_cpiProfile->lookupCpi(word, CPIPerClass::Utils::H32); // ComputeCpi(word, 0)
    else if (m_cpiHandler)
        m_cpiCycles += m_cpiHandler->ComputeCpi(word, 0);
    if (m_fetchBuiltin) {
        // the core's own isPresent and prefetch, called directly
        struct Side {
            ToyCore& core;
            bool isPresent(uint64_t a, uint32_t r) { return core.ToyCore::isPresent(a, r); }
            void prefetch(uint64_t a, uint32_t r) { core.ToyCore::prefetch(a, r); }
        } side{*this};
        m_fetchBuiltin->fetchWith(side, pc, 0, m_state.pc, 0, m_state.pc != pc + 4);
    } else if (m_fetchHandler)
        m_fetchHandler->fetch(pc, 0, m_state.pc, 0, m_state.pc != pc + 4, 0, 0);
}

bool ToyCore::loadApp(const std::string& file, std::string& error)
{
    m_refusedFirst = m_refusedEnd = m_refusedBytes = 0;
    bool ok = true;
    try {
        ObjectLoader loader(nullptr, this);
        loader.loadFile(file);
    } catch (const std::exception& e) {
        error = e.what();
        ok = false;
    }
    // The loader goes on past data the core refuses: the image is then not
    // what the file holds, and the user must learn where it went wrong.
    if (ok && m_refusedBytes != 0) {
        char text[256];
        std::snprintf(
            text, sizeof text,
            "image data at 0x%llx-0x%llx (%llu bytes) lies outside the core's memory (0x0-0x%llx): "
            "the image is not loaded",
            static_cast<unsigned long long>(m_refusedFirst), static_cast<unsigned long long>(m_refusedEnd - 1),
            static_cast<unsigned long long>(m_refusedBytes), static_cast<unsigned long long>(m_mem.size() - 1));
        error = text;
        ok = false;
    }
    m_loadFailed = !ok;
    return ok;
}

bool ToyCore::putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t length, uint32_t, uint32_t)
{
    if (address > m_mem.size() || length > m_mem.size() - address) {
        const uint64_t end = length > ~uint64_t(0) - address ? ~uint64_t(0) : address + length;
        // the part inside memory is not written either: the load fails
        const uint64_t first = address < m_mem.size() ? m_mem.size() : address;
        if (m_refusedBytes == 0 || first < m_refusedFirst)
            m_refusedFirst = first;
        m_refusedEnd = std::max(m_refusedEnd, end);
        m_refusedBytes += end - first;
        return false;
    }
    std::memcpy(m_mem.data() + address, data, length);
    if (length != 0)
        m_programGiven.store(true, std::memory_order_release);
    return true;
}

void ToyCore::putProgramExecutionStartAddress(uint64_t address) { m_state.pc = address; }

// TRAP 1: write the zero-ended string at R0. TRAP 2: read a line of at
// most R1 bytes into the RAM buffer at R0; R0 = the bytes read. TRAP 3: the
// host's answer to operation R1 with parameter R2 in R0 (0xFFFFFFFF when
// nobody answers).
void ToyCore::trap(uint32_t number)
{
    uint32_t* r = m_state.r;
    if (number == 1) {
        std::string text;
        for (uint64_t a = r[0]; a < m_mem.size() && text.size() < 4096 && m_mem[a]; ++a)
            text.push_back(static_cast<char>(m_mem[a]));
        if (!m_semihosting ||
            !m_semihosting->writeData(1, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
            if (!m_xoba.sendString(text)) {
                std::fwrite(text.data(), 1, text.size(), stdout);
                std::fflush(stdout);
            }
        }
        // after the text, so the warning follows what was cut
        if (text.size() == 4096)
            m_xoba.ReportWarning("semihosting text at 0x%llx cut after 4096 bytes\n",
                                 static_cast<unsigned long long>(r[0]));
        return;
    }
    if (number == 2) {
        const uint64_t at = r[0], size = r[1];
        if (at < m_mem.size() / 2 || at > m_mem.size() || size > m_mem.size() - at) {
            haltImpDef("input buffer outside RAM");
            return;
        }
        std::vector<uint8_t> line;
        if (m_semihosting && size)
            line = m_semihosting->readData(0, size, 0);
        const size_t n = std::min<size_t>(line.size(), size);
        if (n != 0) // an empty read has no data pointer
            std::memcpy(m_mem.data() + at, line.data(), n);
        r[0] = static_cast<uint32_t>(n);
        return;
    }
    if (number == 3) {
        uint32_t answer = 0xFFFFFFFFu;
        if (m_semihosting) {
            const auto result = m_semihosting->semihostingCall(r[1], r[2]);
            if (result.handled)
                answer = static_cast<uint32_t>(result.value);
        }
        r[0] = answer;
        return;
    }
    haltImpDef("unknown trap number");
}

// What has no meaning in toy4 (a word with no opcode, an unknown trap, an
// access outside the core's memory) halts the core with 255, and the
// implementation-defined message says why: the program cannot go on past it.
void ToyCore::haltImpDef(const char* reason)
{
    uint32_t w = 0;
    if (m_state.pc <= m_mem.size() - 4)
        std::memcpy(&w, m_mem.data() + m_state.pc, 4);
    m_impDefHaltSource.fire(m_state.pc, w);
    halt(255, 1, reason);
}

void ToyCore::halt(uint32_t code, uint32_t kind, const char* reason)
{
    publishCycles();
    m_exitCode = code;
    m_haltKind = kind;
    m_haltReason = reason;
    m_halted.store(true, std::memory_order_release);
    m_exitSource.fire(code, kind == 0 ? "HALT" : "invalid", reason);
}

bool ToyCore::step()
{
    if (m_halted)
        return false;
    // one writer: the core's thread
    m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (m_state.pc > m_mem.size() - 4) {
        haltImpDef("fetch outside memory");
        return false;
    }
    uint32_t w;
    std::memcpy(&w, m_mem.data() + m_state.pc, 4);
    const uint32_t op = w >> 24;
    const uint32_t rd = (w >> 20) & 15;
    const uint32_t rs = (w >> 16) & 15;
    m_instSource.fire(m_state.pc, op, mnemonic(op));
    if (m_traceInst)
        std::printf("%s: %#llx %08x\n", getHierarchicalName().c_str(), static_cast<unsigned long long>(m_state.pc), w);
    const uint64_t pc = m_state.pc;
    switch (op) {
    case 0x01:
        if (rd > 3 || rs > 3)
            break;
        m_state.r[rd] = m_state.r[rs] + static_cast<uint32_t>(sext(w, 16));
        m_state.n = (m_state.r[rd] >> 31) != 0;
        m_state.z = m_state.r[rd] == 0;
        m_state.pc += 4;
        account(pc, w);
        return true;
    case 0x02:
        m_state.pc += static_cast<uint64_t>(static_cast<int64_t>(sext(w, 24)) * 4);
        account(pc, w);
        return true;
    case 0x03:
        if (rs > 3)
            break;
        m_state.pc += m_state.r[rs] ? static_cast<uint64_t>(static_cast<int64_t>(sext(w, 16)) * 4) : 4;
        account(pc, w);
        return true;
    case 0x04: {
        if (rd > 3 || rs > 3)
            break;
        // 32-bit address arithmetic; a program may write its RAM only
        const uint64_t a = static_cast<uint32_t>(m_state.r[rs] + static_cast<uint32_t>(sext(w, 16)));
        if (a < m_mem.size() / 2 || a > m_mem.size() - 4) {
            haltImpDef("store outside RAM");
            return false;
        }
        uint32_t old;
        std::memcpy(&old, m_mem.data() + a, 4);
        std::memcpy(m_mem.data() + a, &m_state.r[rd], 4);
        m_state.pc += 4;
        account(pc, w);
        m_xoba.noteStore(a, 4, old, m_state.r[rd]);
        return true;
    }
    case 0x05: {
        if (rs > 3)
            break;
        const uint32_t target = m_state.r[rs];
        m_state.pc = target & ~3u;
        if (target & 3) {
            m_unalignedSource.fire(pc, target);
            m_unalignedMoreSource.fire(target, m_state.pc);
            m_unalignedWhySource.fire(pc, target);
        }
        account(pc, w);
        return true;
    }
    case 0x7E:
        trap(w & 0xFFFFFF);
        if (!m_halted)
            m_state.pc += 4;
        account(pc, w);
        return !m_halted;
    case 0x7F:
        account(pc, w);
        halt(m_state.r[0]);
        return false;
    default:
        break;
    }
    account(pc, w);
    haltImpDef("invalid instruction");
    return false;
}

bool ToyCore::holdAtBoundary()
{
    // Both are asked every time: a breakpoint at the instruction is hit even
    // when the core also holds for its debug-target control, and a pending
    // stop of that control is acknowledged even at a breakpoint.
    const bool atBreak = m_xoba.holdBeforeInstruction(m_state.pc, m_count);
    const bool controlled = m_boundary && m_boundary();
    if (atBreak || controlled) {
        // a debugger looks while the core holds
        publishCycles();
        return true;
    }
    return false;
}

void ToyCore::run()
{
    pyx::SimulationEngine* engine = pyx::SimulationEngine::instanceOrNull();
    if (engine)
        m_synchronous = engine->isSynchronousThread();
    vq::v1_scheduler::SchedulerInterfaceForComponents* s = scheduler;
    const auto now = [s] {
        return s->getCurrentSimulatedTime(static_cast<vq::v1_scheduler::Tag<unsigned long>*>(nullptr));
    };
    const uint64_t perInstruction = vq::cyclesToTicks(1, static_cast<double>(m_clockHz), s);
    if (m_loadFailed && !m_halted)
        halt(255, 1, "application not loaded");
    connectPlugins();
    // Removed however run() ends (a killed thread unwinds through it too),
    // and by the destructor when run() never ended.
    if (engine)
        m_heldListener = engine->addHeldChangeListener([this] { m_quantumEnd.store(0, std::memory_order_relaxed); });
    struct DropListener {
        ToyCore& core;
        ~DropListener() { core.dropHeldListener(); }
    } dropListener{*this};
    if (m_resumeTicks == 0)
        m_boundaryTicks = now();
    const auto loopStart = std::chrono::steady_clock::now();
    while (!m_halted) {
        const uint64_t quantum = s->getGlobalQuantum(static_cast<vq::v1_scheduler::Tag<unsigned long>*>(nullptr));
        uint64_t budget = perInstruction ? quantum / perInstruction : 1;
        if (budget == 0)
            budget = 1;
        if (holdAtBoundary()) {
            s->wait(budget * perInstruction);
            continue;
        }
        // A restored core goes on at the time it had reached when it was
        // saved, so that the cores keep their places to one another.
        const uint64_t t = now();
        if (m_resumeTicks > t) {
            s->wait(m_resumeTicks - t);
            continue;
        }
        m_resumeTicks = 0;
        const uint64_t before = m_count;
        // A change that an instruction's wait held (another client's, during
        // a synchronous event or a semihosting read) is served where the
        // engine serves its queue: the quantum ends after that instruction,
        // not after every wait of the rest of the quantum. The engine's
        // listener ends it (m_quantumEnd to 0) from inside the wait, so the
        // loop asks nothing more per instruction than its count; a change
        // still held from before makes this quantum one instruction long.
        // The end is set before the flag is looked at: a listener that runs
        // in between is not overwritten.
        m_quantumEnd.store(before + budget, std::memory_order_relaxed);
        if (engine && engine->changesWaitForBoundary())
            m_quantumEnd.store(before + 1, std::memory_order_relaxed);
        while (m_count.load(std::memory_order_relaxed) < m_quantumEnd.load(std::memory_order_relaxed) && step()) {
            if (holdAtBoundary())
                break;
        }
        publishCycles();
        // the halting instruction takes its time too
        m_boundaryTicks = now() + (m_count - before) * perInstruction;
        s->wait((m_count - before) * perInstruction);
    }
    m_loopNanos = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - loopStart).count());
    // A core restored halted executes nothing: its halt is announced at the
    // time it happened, as the run it was saved from had it.
    if (m_replayHalt) {
        const uint64_t t = now();
        if (m_resumeTicks > t)
            s->wait(m_resumeTicks - t);
        m_replayHalt = false;
        m_resumeTicks = 0;
        m_exitSource.fire(m_exitCode, m_haltKind == 0 ? "HALT" : "invalid", m_haltReason.c_str());
    }
    m_haltTicks = now();
    m_runEnded = true;
    if (m_onHalt)
        m_onHalt();
}

} // namespace toy

namespace toy {

// The core's checkpoint: one binary stream "core" holding a fixed header,
// the registers, the halt and the time reached, and the RAM half of memory,
// all little-endian. Streams of the first version (no halt, no time) are
// still read.
namespace {

constexpr char kMagic1[8] = {'t', 'o', 'y', '4', 'c', 'p', '1', '\0'};
constexpr char kMagic[8] = {'t', 'o', 'y', '4', 'c', 'p', '2', '\0'};
constexpr const char* kStream = "core";
constexpr size_t kReasonBytes = 32;
// magic, R0-R3, PC, N, Z, V0, RAM size
constexpr size_t kHeader1 = sizeof kMagic + 4 * 4 + 8 + 1 + 1 + 16 + 8;
// magic, R0-R3, PC, N, Z, V0, halted, halt kind, exit code, time (ps), halt reason, RAM size
constexpr size_t kHeader = sizeof kMagic + 4 * 4 + 8 + 1 + 1 + 16 + 1 + 1 + 4 + 8 + kReasonBytes + 8;

void putLE(std::vector<char>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t getLE(const char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// Picoseconds keep a time whatever the kernel's resolution.
uint64_t ticksToPs(vq::v1_scheduler::SchedulerInterfaceForComponents* s, uint64_t ticks)
{
    return s ? static_cast<uint64_t>(std::llround(static_cast<double>(ticks) * s->getSecondsPerTick() * 1e12)) : 0;
}

uint64_t psToTicks(vq::v1_scheduler::SchedulerInterfaceForComponents* s, uint64_t ps)
{
    const double perTick = s ? s->getSecondsPerTick() * 1e12 : 0;
    return perTick > 0 ? static_cast<uint64_t>(std::llround(static_cast<double>(ps) / perTick)) : 0;
}

// The stream closes on every path.
struct OpenStream {
    OpenStream(cp::StreamInterface* s, uint32_t mode) : streams(s), id(s->open(kStream, mode)) {}
    ~OpenStream()
    {
        if (id != cp::STREAM_ERROR)
            streams->close(id);
    }
    cp::StreamInterface* streams;
    uint32_t id;
};

} // namespace

mdlapi::CAInterface* ToyCore::Checkpoint::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && minRev <= IFREVISION() &&
        (std::strcmp(ifName, IFNAME()) == 0 || std::strcmp(ifName, "mdlapi.CAInterface") == 0)) {
        if (actualRev)
            *actualRev = IFREVISION();
        return this;
    }
    return nullptr;
}

bool ToyCore::Checkpoint::save(cp::StreamInterface* streams)
{
    if (!streams)
        return false;
    const ToyState& s = m_core.m_state;
    const size_t half = m_core.m_mem.size() / 2;
    std::vector<char> out(kMagic, kMagic + sizeof kMagic);
    for (uint32_t r : s.r)
        putLE(out, r, 4);
    putLE(out, s.pc, 8);
    out.push_back(s.n ? 1 : 0);
    out.push_back(s.z ? 1 : 0);
    out.insert(out.end(), s.v0, s.v0 + sizeof s.v0);
    const bool halted = m_core.m_halted.load(std::memory_order_acquire);
    out.push_back(halted ? 1 : 0);
    out.push_back(static_cast<char>(halted ? m_core.m_haltKind : 0));
    putLE(out, halted ? m_core.m_exitCode : 0, 4);
    putLE(out, ticksToPs(m_core.scheduler, m_core.m_boundaryTicks), 8);
    char reason[kReasonBytes] = {};
    if (halted)
        std::strncpy(reason, m_core.m_haltReason.c_str(), kReasonBytes - 1);
    out.insert(out.end(), reason, reason + kReasonBytes);
    putLE(out, m_core.m_mem.size() - half, 8);
    out.insert(out.end(), m_core.m_mem.begin() + static_cast<std::ptrdiff_t>(half), m_core.m_mem.end());
    OpenStream f(streams, cp::STREAM_WRITE);
    if (f.id == cp::STREAM_ERROR || out.size() > 0x7FFFFFFEu)
        return false;
    return streams->write(f.id, out.data(), static_cast<uint32_t>(out.size())) == out.size();
}

bool ToyCore::Checkpoint::restore(cp::StreamInterface* streams)
{
    if (!streams)
        return false;
    const size_t half = m_core.m_mem.size() / 2;
    const size_t ram = m_core.m_mem.size() - half;
    std::vector<char> in(kHeader + ram + 1);
    size_t got = 0;
    {
        OpenStream f(streams, cp::STREAM_READ);
        if (f.id == cp::STREAM_ERROR)
            return false;
        // One byte more than a checkpoint of this core holds: a longer
        // stream is not ours.
        while (got < in.size()) {
            const uint32_t n = streams->read(f.id, in.data() + got, static_cast<uint32_t>(in.size() - got));
            if (n == cp::STREAM_ERROR)
                return false;
            if (n == 0)
                break;
            got += n;
        }
    }
    const char* p = in.data();
    const bool first = got >= sizeof kMagic1 && std::memcmp(p, kMagic1, sizeof kMagic1) == 0;
    const bool second = got >= sizeof kMagic && std::memcmp(p, kMagic, sizeof kMagic) == 0;
    const size_t header = first ? kHeader1 : kHeader;
    if ((!first && !second) || got != header + ram || getLE(p + header - 8, 8) != ram)
        return false;
    p += sizeof kMagic;
    ToyState s = m_core.m_state;
    for (uint32_t& r : s.r) {
        r = static_cast<uint32_t>(getLE(p, 4));
        p += 4;
    }
    s.pc = getLE(p, 8);
    p += 8;
    s.n = *p++ != 0;
    s.z = *p++ != 0;
    std::memcpy(s.v0, p, sizeof s.v0);
    p += sizeof s.v0;
    if (second) {
        const bool halted = p[0] != 0;
        const uint32_t kind = static_cast<uint8_t>(p[1]);
        const uint32_t code = static_cast<uint32_t>(getLE(p + 2, 4));
        const uint64_t ps = getLE(p + 6, 8);
        const std::string reason(p + 14, strnlen(p + 14, kReasonBytes));
        p += 14 + kReasonBytes;
        // A core whose thread has ended cannot run again.
        if (m_core.m_runEnded && !halted)
            return false;
        if (!m_core.m_runEnded) {
            m_core.m_halted.store(halted, std::memory_order_release);
            m_core.m_replayHalt = halted;
            m_core.m_resumeTicks = psToTicks(m_core.scheduler, ps);
            m_core.m_boundaryTicks = m_core.m_resumeTicks;
        }
        m_core.m_exitCode = halted ? code : 0;
        m_core.m_haltKind = kind;
        m_core.m_haltReason = halted ? reason : std::string();
    }
    p += 8;
    m_core.m_state = s;
    std::memcpy(m_core.m_mem.data() + half, p, ram);
    m_core.m_programGiven.store(true, std::memory_order_release);
    return true;
}

} // namespace toy
