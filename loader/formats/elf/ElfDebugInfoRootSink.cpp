// ElfDebugInfoSink over DebugInfoRoot and the objects it points to.
#include "loader/formats/elf/ElfDebugInfoRootSink.h"

// The root declares the store as a class, the store's header defines a
// struct; clang warns about the difference when one file sees both.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmismatched-tags"
#endif
#include "loader/cfi/DWARFCallFrameInfoDB.h"
#include "loader/formats/coff/SymbolList.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/FunctionInfoDB.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/lineinfo/LineInfoDB.h"
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

struct ElfDebugInfoRootSink::MadeStore {
    MadeStore() { DebugInfoDB::SymbolList::init(&list); }
    ~MadeStore() { DebugInfoDB::SymbolList::release(&list); }
    MadeStore(const MadeStore&) = delete;
    MadeStore& operator=(const MadeStore&) = delete;
    DebugInfoDB::SymbolList list;
};

ElfDebugInfoRootSink::ElfDebugInfoRootSink(DebugInfoDB::DebugInfoRoot& root) : root_(root) {}

ElfDebugInfoRootSink::~ElfDebugInfoRootSink()
{
    if (madeStore_ && root_.coffSymbols == &madeStore_->list)
        root_.coffSymbols = nullptr;
}

void ElfDebugInfoRootSink::attachImage(bool bigEndian, uint32_t machine)
{
    root_.valid = 1;
    root_.bigEndian = bigEndian ? 1 : 0;
    root_.machine = static_cast<int32_t>(machine);
}

bool ElfDebugInfoRootSink::hasFunctionInfo() const { return root_.functionInfo != nullptr; }

void ElfDebugInfoRootSink::addFunction(const SharedText& name, uint64_t start, uint64_t end)
{
    root_.functionInfo->addFunction(DebugInfoDB::FunctionInfoRecord{name, start, end, 0, nullptr});
}

void ElfDebugInfoRootSink::addSection(const SharedText& name, uint64_t start, uint64_t end)
{
    root_.functionInfo->addSection(DebugInfoDB::FunctionInfoRecord{name, start, end, 0, nullptr});
}

void ElfDebugInfoRootSink::adjustQuibFunctions() { root_.functionInfo->adjustQuibFunctions(); }

bool ElfDebugInfoRootSink::hasLineInfo() const { return root_.lineInfo != nullptr; }

uint32_t ElfDebugInfoRootSink::lineAddressShift() const { return root_.lineInfo->addressShift; }

void ElfDebugInfoRootSink::setLineAddressShift(uint32_t shift) { root_.lineInfo->addressShift = shift; }

void ElfDebugInfoRootSink::clearLineInfo() { root_.lineInfo->clear(); }

void ElfDebugInfoRootSink::registerLineFile(std::string_view path, uint64_t key)
{
    root_.lineInfo->registerFile(std::string(path), key);
}

void ElfDebugInfoRootSink::loadDwarfLines(const uint8_t* lines, uint32_t size, const ElfDwarfSections& s)
{
    root_.lineInfo->LoadDWARF(lines, size, s.info, s.infoSize, s.abbrev, s.abbrevSize, s.loc, s.locSize, s.str,
                              s.strSize, s.ranges, s.rangesSize, s.bigEndian, s.addressSize, s.budget, s.fileName);
}

void ElfDebugInfoRootSink::loadCoffLines(const uint8_t* data, uint32_t size, bool bigEndian)
{
    root_.lineInfo->LoadCOFF(data, size, bigEndian);
}

void ElfDebugInfoRootSink::loadCoffBigEndianLines(const uint8_t* data, uint32_t size, const uint8_t* lineBase,
                                                  uint32_t lineBaseSize)
{
    LineInfoDB::COFFFileList files;
    if (root_.coffSymbols)
        for (const DebugInfoDB::COFFSourceFile& f : root_.coffSymbols->sourceFiles)
            files.emplace_back(f.name, f.position);
    root_.lineInfo->LoadCOFFBigEndian(data, size, lineBase, lineBaseSize, files);
}

void ElfDebugInfoRootSink::sortLineRows() { root_.lineInfo->sortRows(); }

size_t ElfDebugInfoRootSink::lineRowCount() const { return root_.lineInfo->getRows().size(); }

ElfLineRow ElfDebugInfoRootSink::lineRow(size_t index) const
{
    const LineInfoRow& r = root_.lineInfo->getRows()[index];
    return ElfLineRow{r.address, root_.lineInfo->getFile(r.file).name.c_str(), r.line, r.end_sequence()};
}

bool ElfDebugInfoRootSink::hasCallFrameInfo() const { return root_.callFrameInfo != nullptr; }

void ElfDebugInfoRootSink::loadCallFrameInfo(const uint8_t* frame, uint32_t size, bool bigEndian, uint32_t addressSize)
{
    root_.callFrameInfo->LoadDWARF(frame, size, bigEndian ? 1 : 0, static_cast<int32_t>(addressSize));
}

bool ElfDebugInfoRootSink::hasDwarfInfo() const { return root_.dwarfInfo != nullptr; }

void ElfDebugInfoRootSink::loadDwarfInfo(const ElfDwarfSections& s, bool verbose)
{
    root_.dwarfInfo->setVerbose(verbose);
    root_.dwarfInfo->SetSourceName(s.fileName ? s.fileName : "");
    // The sections are byte-swapped on this (little-endian) host exactly when
    // the image is big-endian.
    root_.dwarfInfo->LoadDWARF(s.info, s.infoSize, s.abbrev, s.abbrevSize, s.loc, s.locSize, s.str, s.strSize, s.ranges,
                               s.rangesSize, s.bigEndian ? 1 : 0, s.addressSize, s.budget);
}

bool ElfDebugInfoRootSink::hasCoffSymbols() const { return root_.coffSymbols != nullptr; }

void ElfDebugInfoRootSink::markCoffPresent()
{
    if (!root_.coffSymbols) {
        madeStore_ = std::make_unique<MadeStore>();
        root_.coffSymbols = &madeStore_->list;
    }
    root_.coffSymbols->coffPresent = 1;
}

bool ElfDebugInfoRootSink::coffPresent() const { return root_.coffSymbols && root_.coffSymbols->coffPresent; }

void ElfDebugInfoRootSink::loadCoffSymbols(const uint8_t* syms, uint32_t symsSize, const uint8_t* strs,
                                           uint32_t strsSize, bool bigEndian, bool verbose)
{
    DebugInfoDB::SymbolList* store = root_.coffSymbols;
    store->verbose = verbose ? 1 : 0;
    DebugInfoDB::setCOFFImage(store, syms, symsSize, "");
    store->verbose = verbose ? 1 : 0;
    DebugInfoDB::setSectionData(store, strs, strsSize);
    if (root_.dwarfInfo) {
        store->frameRegister = static_cast<uint32_t>(root_.coffSymbolOption);
        std::string name;
        DebugInfoDB::LoadCOFFDebugSymbols(store, bigEndian, name, root_.dwarfInfo);
    }
}

namespace {

// The objects of a per-load root; a base of ElfOwnedLoadRoot so that they
// outlive the sink part, which still looks at the root when it goes.
struct ElfLoadRootParts {
    std::unique_ptr<LineInfoDB> lines;
    std::unique_ptr<DebugInfoDB::SymbolList> store;
    std::unique_ptr<DebugInfoDB::DebugInfoRoot> root;
    explicit ElfLoadRootParts(bool withLineInfo)
    {
        if (withLineInfo) {
            lines = std::make_unique<LineInfoDB>();
            lines->init();
            store = std::make_unique<DebugInfoDB::SymbolList>();
            DebugInfoDB::SymbolList::init(store.get());
        }
        root = std::make_unique<DebugInfoDB::DebugInfoRoot>(lines.get(), store.get(), nullptr, nullptr, nullptr);
    }
    ~ElfLoadRootParts()
    {
        root.reset();
        if (store)
            DebugInfoDB::SymbolList::release(store.get());
    }
    ElfLoadRootParts(const ElfLoadRootParts&) = delete;
    ElfLoadRootParts& operator=(const ElfLoadRootParts&) = delete;
};

// A root over a line table and a COFF store of its own, for one load.
class ElfOwnedLoadRoot : private ElfLoadRootParts, public ElfDebugInfoRootSink {
public:
    explicit ElfOwnedLoadRoot(bool withLineInfo)
        : ElfLoadRootParts(withLineInfo), ElfDebugInfoRootSink(*ElfLoadRootParts::root)
    {}
};

} // namespace

std::unique_ptr<ElfDebugInfoSink> ElfDebugInfoRootFactory::createLoadRoot(bool withLineInfo)
{
    return std::make_unique<ElfOwnedLoadRoot>(withLineInfo);
}
