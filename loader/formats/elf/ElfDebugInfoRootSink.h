// The ELF loader's view of a debug-information root, over the database's own
// objects: DebugInfoRoot with its line table, function list, DWARF tree,
// call-frame information and COFF symbol store.
#pragma once

#include "loader/formats/elf/ElfDebugInfoSink.h"

#include <memory>

class LineInfoDB;

namespace DebugInfoDB {
class DebugInfoRoot;
} // namespace DebugInfoDB

// Borrows the root, which must outlive the sink. A COFF symbol store that the
// root lacked and a load asked for is made here and put into the root's
// coffSymbols; the sink owns it, so keep the sink as long as the root is used
// (the sink takes the pointer back out of the root when it goes).
class ElfDebugInfoRootSink : public ElfDebugInfoSink {
public:
    explicit ElfDebugInfoRootSink(DebugInfoDB::DebugInfoRoot& root);
    ~ElfDebugInfoRootSink() override;
    ElfDebugInfoRootSink(const ElfDebugInfoRootSink&) = delete;
    ElfDebugInfoRootSink& operator=(const ElfDebugInfoRootSink&) = delete;

    DebugInfoDB::DebugInfoRoot& root() const { return root_; }

    void attachImage(bool bigEndian, uint32_t machine) override;
    bool hasFunctionInfo() const override;
    void addFunction(const SharedText& name, uint64_t start, uint64_t end) override;
    void addSection(const SharedText& name, uint64_t start, uint64_t end) override;
    void adjustQuibFunctions() override;
    bool hasLineInfo() const override;
    uint32_t lineAddressShift() const override;
    void setLineAddressShift(uint32_t shift) override;
    void clearLineInfo() override;
    void registerLineFile(std::string_view path, uint64_t key) override;
    void loadDwarfLines(const uint8_t* lines, uint32_t size, const ElfDwarfSections& sections) override;
    void loadCoffLines(const uint8_t* data, uint32_t size, bool bigEndian) override;
    void loadCoffBigEndianLines(const uint8_t* data, uint32_t size, const uint8_t* lineBase,
                                uint32_t lineBaseSize) override;
    void sortLineRows() override;
    size_t lineRowCount() const override;
    ElfLineRow lineRow(size_t index) const override;
    bool hasCallFrameInfo() const override;
    void loadCallFrameInfo(const uint8_t* frame, uint32_t size, bool bigEndian, uint32_t addressSize) override;
    bool hasDwarfInfo() const override;
    void loadDwarfInfo(const ElfDwarfSections& sections, bool verbose) override;
    bool hasCoffSymbols() const override;
    void markCoffPresent() override;
    bool coffPresent() const override;
    void loadCoffSymbols(const uint8_t* syms, uint32_t symsSize, const uint8_t* strs, uint32_t strsSize, bool bigEndian,
                         bool verbose) override;

private:
    struct MadeStore;
    DebugInfoDB::DebugInfoRoot& root_;
    std::unique_ptr<MadeStore> madeStore_;
};

// Makes the per-load roots of the ELF loader over the database's classes: a
// new line table and COFF symbol store when asked for line information,
// nothing otherwise. This is what the loader uses unless given another.
class ElfDebugInfoRootFactory : public ElfDebugInfoFactory {
public:
    std::unique_ptr<ElfDebugInfoSink> createLoadRoot(bool withLineInfo) override;
};
