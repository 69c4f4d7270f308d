// Line-information tables: files, rows, sorting, queries and the COFF readers.
#include "loader/lineinfo/LineInfoDB.h"

#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"
#include "loader/dwarf/DWARFWarnings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iomanip>
#include <ios>

namespace {

// Address and flags stay out of the comparison, so two rows at different addresses can count as
// one source position. sortRows() merges such rows when their flags agree too, and
// statementRanges() uses the test to tell where a statement ends.
bool samePosition(const LineInfoRow& a, const LineInfoRow& b)
{
    return a.line == b.line && a.file == b.file && a.column == b.column;
}

// The bits that count when rows are compared; any other bit in flags is masked off and cannot keep
// two rows apart.
constexpr uint8_t kFlagBits = LineInfoRow::kIsStmt | LineInfoRow::kBasicBlock | LineInfoRow::kEndSequence;

bool sameFlags(const LineInfoRow& a, const LineInfoRow& b) { return (a.flags & kFlagBits) == (b.flags & kFlagBits); }

// Serves as the highest address and as the largest size a range can hold. The full address space
// is 2^64 bytes, one more than a size can express, so it is written as two ranges: (0, kAllOnes)
// and (kAllOnes, 1).
constexpr uint64_t kAllOnes = ~uint64_t{0};

} // namespace

const std::vector<const LineInfoRow*>* LineInfoLineIndex::at(uint32_t line) const
{
    // Uses find rather than operator[], which would insert an empty entry and make a line without
    // rows look present.
    auto it = entries.find(line);
    return it == entries.end() ? nullptr : &it->second;
}

// The indexes by name and by key are not copied: the first is rebuilt from the copied files, the
// second is left stale until findFileByKey() needs it.
LineInfoDB::LineInfoDB(const LineInfoDB& o)
    : addressShift(o.addressShift), files(o.files), rows(o.rows), unsorted(o.unsorted), warnings(o.warnings)
{
    rebuildNameIndex();
}

// The target keeps its own warning handler. Its line indexes go first, because they point into the
// rows about to be replaced.
LineInfoDB& LineInfoDB::operator=(const LineInfoDB& o)
{
    if (this == &o)
        return *this;
    freeLineIndexes();
    files = o.files; // copies carry no index
    rebuildNameIndex();
    rows = o.rows;
    unsorted = o.unsorted;
    addressShift = o.addressShift;
    return *this;
}

// The name index of a copy hashes the copy's own files.
void LineInfoDB::rebuildNameIndex()
{
    // The hash and equality objects hold a pointer to a files vector, so the set is made anew with
    // this table's own; a set copied from another table would go on reading that table's names.
    // files must be in place by now, since each insert hashes the name found at its index.
    fileByName = FileNameIndex(files.size(), FileNameHash{&files}, FileNameEqual{&files});
    for (uint32_t i = 0; i < files.size(); ++i)
        fileByName.insert(i);
    fileByKeyStale = true;
}

// Must run before rows grow, move or are reordered, because the indexes hold pointers to row
// elements. The flag makes the usual case, adding many rows with no index built, cost one test per
// row.
void LineInfoDB::freeLineIndexes()
{
    if (!haveLineIndexes)
        return;
    for (LineInfoFile& f : files)
        f.lineIndex.reset();
    haveLineIndexes = false;
}

void LineInfoDB::clear()
{
    freeLineIndexes();
    files.clear();
    fileByName.clear();
    fileByKey.clear();
    fileByKeyStale = true;
    rows.clear();
    unsorted = 0;
    addressShift = 0;
    // Starting again from 0 also lets the next refused row give its warning.
    refusedRows = 0;
}

const LineInfoFile& LineInfoDB::getFile(uint32_t index) const { return index < files.size() ? files[index] : nullFile; }

// The set stores indexes rather than pointers, so it stays valid when files reallocates.
uint32_t LineInfoDB::fileIndex(std::string_view path)
{
    auto it = fileByName.find(path);
    if (it != fileByName.end())
        return *it;
    const auto index = static_cast<uint32_t>(files.size());
    // The file has to be appended before its index is inserted, since hashing the index reads the
    // name from files. Its key is all ones until registerFile() sets another.
    files.emplace_back(std::string(path));
    fileByName.insert(index);
    fileByKeyStale = true;
    return index;
}

uint32_t LineInfoDB::registerFile(std::string_view path, uint64_t key)
{
    const uint32_t index = fileIndex(path);
    if (files[index].key != key) {
        files[index].key = key;
        fileByKeyStale = true;
    }
    return index;
}

uint32_t LineInfoDB::findFileByName(const std::string& name, bool allowSuffix) const
{
    auto it = fileByName.find(std::string_view(name));
    if (it != fileByName.end())
        return *it;
    if (!allowSuffix)
        return kNotFound;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& n = files[i].name;
        // The size test also ensures that a character precedes the suffix, so the index computed
        // for it cannot go below 0.
        if (n.size() <= name.size() || n.compare(n.size() - name.size(), name.size(), name) != 0)
            continue;
        // The match must start at a path separator: "a.c" finds "src/a.c" but not "data.c". Among
        // several matches the lowest index wins.
        const char before = n[n.size() - name.size() - 1];
        if (before == '/' || before == '\\')
            return static_cast<uint32_t>(i);
    }
    return kNotFound;
}

// A COFF line table looks a file up by key at every line-0 entry: searched
// through all files, 80,000 files and entries took 5 s.
uint32_t LineInfoDB::findFileByKey(uint64_t key) const
{
    if (fileByKeyStale) {
        fileByKey.clear();
        fileByKey.reserve(files.size());
        for (uint32_t i = 0; i < files.size(); ++i)
            fileByKey.emplace_back(files[i].key, i);
        // Pairs sort by key and then by index, so files that share a key stand in index order. The
        // search for (key, 0) therefore lands on the lowest index: with files 1 and 3 both of key
        // 5, looking up 5 gives 1.
        std::sort(fileByKey.begin(), fileByKey.end());
        fileByKeyStale = false;
    }
    const auto it = std::lower_bound(fileByKey.begin(), fileByKey.end(), std::make_pair(key, uint32_t{0}));
    return it != fileByKey.end() && it->first == key ? it->second : kNotFound;
}

bool LineInfoDB::takeBudget(LoadBudget& budget, uint64_t cost, uint64_t offset)
{
    if (budget.take(cost))
        return true;
    // Only the warning is limited to one; each further charge the budget refuses still returns
    // false.
    if (!budgetReported) {
        budgetReported = true;
        const std::string of = readSource.empty() ? std::string() : " of '" + readSource + "'";
        pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Out, offset,
                          "LineInfoDB: the line-table read%s used its budget of %llu bytes (%s): the rest of this "
                          "line program and the programs after it are left unread (offset 0x%llx)\n",
                          of.c_str(), static_cast<unsigned long long>(budget.limit()), LoadBudget::kRule,
                          static_cast<unsigned long long>(offset));
    }
    return false;
}

void LineInfoDB::addRow(uint64_t address, uint32_t file, uint32_t line, uint32_t column, bool is_stmt, bool basic_block,
                        bool end_sequence)
{
    // A row holds its file in 16 bits: one of a file past that would name
    // another file (65,537 would be file 1), so it is refused instead.
    if (file > 0xFFFF) {
        refuseWideFile(address, file);
        return;
    }
    LineInfoRow r;
    r.address = address;
    r.line = line;
    r.file = static_cast<uint16_t>(file);
    r.column = static_cast<uint16_t>(column);
    r.flags = static_cast<uint8_t>((is_stmt ? LineInfoRow::kIsStmt : 0) | (basic_block ? LineInfoRow::kBasicBlock : 0) |
                                   (end_sequence ? LineInfoRow::kEndSequence : 0));
    // push_back may move the rows to new storage, which would leave pointers in a line index
    // dangling.
    freeLineIndexes();
    rows.push_back(r);
    // Set even if the row happens to arrive in address order; the next query then sorts and merges
    // the rows.
    unsorted = 1;
}

void LineInfoDB::refuseWideFile(uint64_t address, uint32_t file)
{
    // Counts each refusal, including the silent ones, so refusedRowCount() gives the full number.
    ++refusedRows;
    if (refusedRows > 1)
        return; // once per table: a program naming that many files has many such rows
    pyx::loaderWarn(*warnings, pyx::LoaderStream::Out,
                    "LineInfoDB: line row at address 0x%" PRIx64 " for file index %u refused: a row names files 0 "
                    "to 65535 only (later rows of such files are refused too)\n",
                    address, file);
}

void LineInfoDB::LoadCOFF(const uint8_t* data, uint32_t size, bool bigEndian)
{
    warnings = DebugInfoDB::HandlerForLoad(warnings);
    uint32_t current = 0;
    uint32_t lastValue = 0;
    uint16_t lastLine = 0;
    // Division drops an incomplete entry at the end: 20 bytes hold 3 entries, and the last 2 bytes
    // are not read.
    const uint32_t entries = data ? size / 6 : 0;
    pyx::BoundedReader r(data, data ? data + size : data, bigEndian);
    for (uint32_t i = 0; i < entries; ++i) {
        lastValue = r.u32();
        lastLine = r.u16();
        if (lastLine == 0) {
            // If the key is unknown, current becomes kNotFound and the entries up to the next file
            // entry are skipped without further warnings, so one missing file is reported once per
            // file entry.
            current = findFileByKey(lastValue);
            if (current == kNotFound)
                pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Out, uint64_t{6} * i,
                                  "LineInfoDB::LoadCOFF() error: at offset 0x%016" PRIx64
                                  " cannot determine source file index for COFF file index %d\n",
                                  uint64_t{6} * i, static_cast<int>(lastValue));
        } else if (current < files.size()) {
            addRow(lastValue, current, lastLine, 0, true, false, false);
        } else if (current != kNotFound) {
            pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Out, uint64_t{6} * i,
                              "LineInfoDB::LoadCOFF(): error: srcfileIdx (%d) out of range (max %d)\n",
                              static_cast<int>(current), static_cast<int>(files.size()));
        }
    }
    // Closes the last sequence just after the last entry's instruction; a
    // file that was not found closes it as file 65535.
    addRow(uint64_t{lastValue} + 4, current == kNotFound ? 0xFFFFu : current, lastLine, 0, true, false, true);
    unsorted = 1;
}

void LineInfoDB::LoadCOFFBigEndian(const uint8_t* data, uint32_t size, const uint8_t* lineBase, uint32_t lineBaseSize,
                                   const COFFFileList& fileList)
{
    // fileList must have at least one element, because its first name is used before any entry is
    // read.
    if (!data || size == 0 || fileList.empty())
        return;
    size_t entry = 0;
    uint32_t current = fileIndex(fileList[0].first);
    uint32_t previous = 0;
    uint32_t baseLine = 0;
    pyx::BoundedReader r(data, data + size, true);
    // Whole 8-byte entries; a short tail is ignored.
    for (pyx::BoundedReader e = r.sub(8); e.ok(); e = r.sub(8)) {
        const uint32_t value = e.u32();
        e.skip(2);
        const uint16_t delta = e.u16();
        if (delta == 0) {
            // Offsets grow within one file, so a smaller one means the next file of fileList has
            // begun: offsets 100, 300, 40 move on at 40. At the end of the list the last file
            // stays current.
            if (value < previous && entry + 1 < fileList.size()) {
                ++entry;
                current = fileIndex(fileList[entry].first);
            }
            // A base line outside the line-base bytes is unknown: lines then count from 0.
            const uint64_t at = uint64_t{value} + 47 + fileList[entry].second;
            // The sum is done in 64 bits, and one that wrapped below value is refused along with
            // one past the end, so the byte is read only inside lineBase.
            baseLine = (lineBase && at >= uint64_t{value} && at < lineBaseSize) ? lineBase[at] : 0;
            previous = value;
        } else {
            addRow(value, current, baseLine + delta - 1, 0, true, false, false);
        }
    }
}

void LineInfoDB::appendFrom(const LineInfoDB& other)
{
    freeLineIndexes();
    rows.reserve(rows.size() + other.rows.size());
    for (const LineInfoRow& r : other.rows) {
        LineInfoRow copy = r;
        // File numbers differ between tables, so each row is matched by file name: file 2 of other
        // may be file 0 here. Only files that rows name are brought over, and a new one does not
        // take its key along. A row whose index is outside other's files goes to the file with the
        // empty name.
        const uint32_t file = fileIndex(other.getFile(r.file).name);
        if (file > 0xFFFF) {
            refuseWideFile(r.address, file);
            continue;
        }
        copy.file = static_cast<uint16_t>(file);
        rows.push_back(copy);
    }
    unsorted = 1;
}

// A delta that stands for a negative number works through unsigned wrap-around. unsorted is left
// alone because one delta for all rows keeps their order, provided the additions wrap for all of
// them or for none.
void LineInfoDB::relocate(uint64_t delta)
{
    freeLineIndexes();
    for (LineInfoRow& r : rows)
        r.address += delta;
}

int LineInfoDB::undoAddressShift()
{
    if (addressShift == 0)
        return 0;
    freeLineIndexes();
    // The mask keeps the shift count below 64, since shifting a 64-bit value by 64 or more is
    // undefined.
    for (LineInfoRow& r : rows)
        r.address >>= (addressShift & 63);
    // Dropping low bits can make addresses equal, as 0x100 and 0x101 both become 0x80 with a shift
    // of 1, so the rows need merging again.
    unsorted = 1;
    // Cleared so that a second call changes nothing and returns 0.
    addressShift = 0;
    return 1;
}

void LineInfoDB::sortRows()
{
    if (!unsorted)
        return;
    freeLineIndexes();
    // The sort is stable because order of arrival decides between rows at one address:
    // rowForAddress() returns the first of them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LineInfoRow& a, const LineInfoRow& b) { return a.address < b.address; });
    std::vector<LineInfoRow> kept;
    kept.reserve(rows.size());
    for (const LineInfoRow& r : rows) {
        if (kept.empty()) {
            kept.push_back(r);
            continue;
        }
        LineInfoRow& last = kept.back();
        const bool same = samePosition(r, last) && sameFlags(r, last);
        if (same)
            continue; // the earlier row already covers this address
        // With an end at 0x200 followed by a start at 0x200, only the start is kept; otherwise the
        // end row would come first and rowForAddress(0x200) would report a gap.
        if (r.address == last.address && last.end_sequence() && !r.end_sequence())
            last = r; // a sequence that starts where the previous one ended
        else
            kept.push_back(r);
    }
    // This replaces the storage, so row pointers obtained before the sort are no longer valid.
    rows.swap(kept);
    unsorted = 0;
}

const LineInfoRow* LineInfoDB::rowForAddress(uint64_t address)
{
    sortRows();
    auto it = std::upper_bound(rows.begin(), rows.end(), address,
                               [](uint64_t a, const LineInfoRow& r) { return a < r.address; });
    if (it == rows.begin())
        return nullptr;
    // Several rows can share the found address, so the search goes back to the first of them. If
    // that one ends a sequence, the address lies in a gap or past the last code.
    const uint64_t found = (it - 1)->address;
    auto first =
        std::lower_bound(rows.begin(), it, found, [](const LineInfoRow& r, uint64_t a) { return r.address < a; });
    return first->end_sequence() ? nullptr : &*first;
}

LineInfoDB::AddressRanges LineInfoDB::statementRanges(uint64_t address)
{
    AddressRanges out;
    const LineInfoRow* r = rowForAddress(address);
    if (!r)
        return out;
    size_t i = static_cast<size_t>(r - rows.data());
    for (;;) {
        const LineInfoRow& row = rows[i];
        if (!row.end_sequence() && (row.is_stmt() || !samePosition(row, *r)))
            break;
        if (i == 0)
            break;
        --i;
    }
    // Walks forward until a row starts another statement or position. An end_sequence closes the
    // current range and the next sequence opens a new one. Say the statement starts at 0x100, its
    // sequence ends at 0x108, the next begins at 0x200 with a non-statement row of the same
    // position, and a statement row follows at 0x204: the result is (0x100, 8) and (0x200, 4).
    uint64_t s = rows[i].address;
    for (size_t j = i + 1; j < rows.size(); ++j) {
        const LineInfoRow& row = rows[j];
        if (row.end_sequence()) {
            if (row.address > s)
                out.emplace_back(s, row.address - s);
            if (j + 1 >= rows.size())
                break;
            s = rows[j + 1].address;
            continue;
        }
        if (row.is_stmt() || !samePosition(row, *r)) {
            // Skips an empty range, as when the next sequence opens directly with a new statement
            // and row.address equals s.
            if (row.address > s)
                out.emplace_back(s, row.address - s);
            break;
        }
    }
    return out;
}

LineInfoDB::AddressRanges LineInfoDB::GetRangesNotCoveredByLineInfo()
{
    sortRows();
    AddressRanges out;
    if (rows.empty()) {
        out.emplace_back(0, kAllOnes);
        out.emplace_back(kAllOnes, 1);
        return out;
    }
    // The address just past the last sequence handled; a gap is reported when the next sequence
    // starts above it.
    uint64_t c = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const LineInfoRow& row = rows[i];
        if (row.end_sequence()) {
            if (row.address != 0)
                pyx::loaderWarn(*warnings, pyx::LoaderStream::Out,
                                "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence as first line info or after "
                                "end_sequence (index %d, address %08X)\n",
                                static_cast<int>(i), static_cast<unsigned>(row.address & 0xFFFFFFFF));
            continue;
        }
        if (c < row.address)
            out.emplace_back(c, row.address - c);
        size_t j = i + 1;
        while (j < rows.size() && !rows[j].end_sequence())
            ++j;
        if (j == rows.size()) {
            const LineInfoRow& last = rows.back();
            pyx::loaderWarn(*warnings, pyx::LoaderStream::Out,
                            "LineInfoDB::GetRangesNotCoveredByLineInfo(): end_sequence not set in last line info "
                            "(index %d, address %08X)\n",
                            static_cast<int>(rows.size() - 1), static_cast<unsigned>(last.address & 0xFFFFFFFF));
            // Without an end row the extent of the last row is unknown, so coverage is taken to
            // stop at its address.
            c = last.address;
            break;
        }
        c = rows[j].address;
        // Leaves i on the end row, and the loop's increment then moves to the first row of the
        // next sequence.
        i = j;
    }
    if (c == 0) {
        out.emplace_back(0, kAllOnes);
        out.emplace_back(kAllOnes, 1);
    } else {
        // Unsigned negation gives 2^64 - c, the size from c to the top of the address space: c =
        // 0x2000 gives 0xFFFFFFFFFFFFE000.
        out.emplace_back(c, uint64_t{0} - c);
    }
    return out;
}

const LineInfoLineIndex* LineInfoDB::lineIndex(uint32_t file)
{
    if (file >= files.size())
        return nullptr;
    // Has to come before the index is built or returned, since sorting moves the rows and drops
    // the indexes.
    sortRows();
    LineInfoFile& f = files[file];
    if (!f.lineIndex) {
        auto index = std::make_unique<LineInfoLineIndex>();
        for (const LineInfoRow& r : rows) {
            if (r.file != file || r.end_sequence())
                continue;
            index->length = std::max<uint64_t>(index->length, uint64_t{r.line} + 1);
            index->entries[r.line].push_back(&r);
        }
        f.lineIndex = std::move(index);
        haveLineIndexes = true;
    }
    return f.lineIndex.get();
}

uint32_t LineInfoDB::maxLine(uint32_t file)
{
    const LineInfoLineIndex* index = lineIndex(file);
    return index ? static_cast<uint32_t>(index->length - 1) : 0;
}

bool LineInfoDB::hasLine(uint32_t file, uint32_t line)
{
    const LineInfoLineIndex* index = lineIndex(file);
    const auto* entry = index ? index->at(line) : nullptr;
    return entry && !entry->empty();
}

// Returns a copy of the list, but its pointers lead into rows and last only until the rows change.
// They come in table order, which rowsForLineWithFollowers() depends on.
std::vector<const LineInfoRow*> LineInfoDB::rowsForLine(uint32_t file, uint32_t line)
{
    const LineInfoLineIndex* index = lineIndex(file);
    const auto* entry = index ? index->at(line) : nullptr;
    return entry ? *entry : std::vector<const LineInfoRow*>{};
}

std::vector<const LineInfoRow*> LineInfoDB::rowsForLineWithFollowers(uint32_t file, uint32_t line)
{
    // Each row comes once: a row that already came as a follower of the one
    // before it starts no list of its own. Listing the followers again for
    // every row of a run made n rows of one line cost n * n / 2 entries
    // (20,000 rows of 40 KB took 2 GB).
    std::vector<const LineInfoRow*> out;
    size_t listed = 0; // rows before this table position are in out
    for (const LineInfoRow* r : rowsForLine(file, line)) {
        // Turns the pointer back into a table position. If positions 3, 4 and 5 share a line, the
        // first pass lists all three and sets listed to 6, so the rows at 4 and 5 are then
        // skipped.
        const size_t at = static_cast<size_t>(r - rows.data());
        if (at < listed)
            continue;
        out.push_back(r);
        listed = at + 1;
        for (size_t j = at + 1; j < rows.size(); ++j) {
            const LineInfoRow& next = rows[j];
            if (next.file != r->file || next.line != r->line || next.end_sequence())
                break;
            out.push_back(&next);
            listed = j + 1;
        }
    }
    return out;
}

void LineInfoDB::invertRanges(AddressRanges& ranges)
{
    const AddressRanges whole = {{0, kAllOnes}, {kAllOnes, 1}};
    if (ranges == whole)
        return;
    AddressRanges out;
    // The end of the range before. Ranges must be sorted and must not overlap for the gaps to come
    // out right: (0x10, 0x10) alone gives (0, 0x10) and (0x20, 2^64 - 0x20).
    uint64_t e = 0;
    bool anySize = false;
    for (const AddressRange& r : ranges) {
        if (e < r.first)
            out.emplace_back(e, r.first - e);
        e = r.first + r.second;
        anySize = anySize || r.second != 0;
    }
    // e is 0 here either because the last range reached the top of the address space and its end
    // wrapped, which leaves no gap after it, or because there was nothing to cover. anySize tells
    // the two apart, and in the second case the result is the whole space.
    if (e != 0)
        out.emplace_back(e, uint64_t{0} - e);
    else if (!anySize)
        out.insert(out.end(), whole.begin(), whole.end());
    ranges.swap(out);
}

// Orders by start and then by size, the order invertRanges() needs.
void LineInfoDB::sortRanges(AddressRanges& ranges) { std::sort(ranges.begin(), ranges.end()); }

void LineInfoDB::printRow(std::ostream& out, const LineInfoRow& row)
{
    out << "addr: 0x" << std::hex << std::setfill('0');
    // The upper half is printed only when it is not 0, and the lower half is padded to 8 digits,
    // so 0x40 appears as 00000040 and 2^32 + 0x10 as 100000010.
    if (row.address >> 32)
        out << (row.address >> 32);
    out.width(8);
    out << (row.address & 0xFFFFFFFF) << std::dec << " file #" << row.file << " line #" << row.line << " colm #"
        << row.column << " is_stmt:" << (row.is_stmt() ? 1 : 0) << " basic_block:" << (row.basic_block() ? 1 : 0)
        << " end_sequence:" << (row.end_sequence() ? 1 : 0);
}

void LineInfoDB::dump(std::ostream& out)
{
    // Printing therefore shows the merged rows, not each row as it was added.
    sortRows();
    for (const LineInfoRow& r : rows) {
        printRow(out, r);
        out << "\n";
    }
}

// bytes must hold at least first + count bytes. Output comes in lines of four values, each
// labelled with its position: first 8 and count 6 give a line i:8 with four values and a line i:12
// with two.
void LineInfoDB::printBytes(const uint8_t* bytes, uint32_t count, uint32_t first)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 4 == 0)
            std::printf("i:%d--->", static_cast<int>(first + i));
        std::printf("%d\t", bytes[first + i]);
        if (i % 4 == 3 || i + 1 == count)
            std::printf("\n");
    }
}

uint32_t LineInfoDB::readU32At(const uint8_t* bytes, uint32_t offset, bool bigEndian)
{
    const uint8_t* p = bytes + offset;
    return ReadU32(p, bigEndian);
}
