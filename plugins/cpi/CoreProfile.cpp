// Class trees of a core performance profile and the per-opcode CPI look-up.
#include "plugins/cpi/CoreProfile.h"

#include "plugins/cpi/CPIPerClassUtils.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>

namespace CPIPerClass {

namespace {

// Builds one tree of instruction classes per instruction set and answers which CPI applies to an
// opcode. Entries nest so that a child's encoding is a narrower case of its parent's, and a walk
// takes the first matching root and then the first matching child until no child matches. Because
// the first match wins, finalise orders siblings by encoding. Walk results, defaults included, are
// remembered in a hash table per instruction set. Changes to trees or defaults therefore end by
// clearing these tables. ComputeCpi is the entry point for a processor model: it turns a code type
// into an instruction set and asks the profile.
bool entryLess(const ClassEntry& a, const ClassEntry& b)
{
    if (a.mask != b.mask)
        return a.mask < b.mask;
    if (a.value != b.value)
        return a.value < b.value;
    return pairListLess(a.prohibited, b.prohibited);
}

// Orders siblings at every level. Parent and child links stay as insert made them.
void sortTree(std::vector<ClassEntry>& list)
{
    std::sort(list.begin(), list.end(), entryLess);
    for (ClassEntry& e : list)
        sortTree(e.children);
}

const ClassEntry* firstMatch(const std::vector<ClassEntry>& list, uint32_t op)
{
    for (const ClassEntry& e : list)
        if (e.matches(op))
            return &e;
    return nullptr;
}

// Reports each descendant whose size differs from the root's. The children of a mismatched entry
// are skipped, so one bad subtree gives one message.
bool checkSubtree(const ClassEntry& root, const std::vector<ClassEntry>& list)
{
    bool ok = true;
    for (const ClassEntry& e : list) {
        if (e.size != root.size) {
            std::cerr << "ERROR: Inst \"" << e.name << "\" has size " << e.size << " but its root is Inst \""
                      << root.name << "\" of size " << root.size << "." << std::endl;
            ok = false;
            continue;
        }
        // The recursion stands before ok, so a failure already found doesn't short-circuit the
        // remaining checks.
        ok = checkSubtree(root, e.children) && ok;
    }
    return ok;
}

struct Hex8 {
    uint32_t v;
};

// Prints eight lower-case hex digits, so 0x1F comes out as 0000001f. Flags and fill are put back
// because the same stream prints decimal CPIs afterwards; the width resets itself after one
// output.
std::ostream& operator<<(std::ostream& os, Hex8 h)
{
    const auto flags = os.flags();
    const char fill = os.fill('0');
    os << std::hex << std::nouppercase << std::setw(8) << h.v;
    os.flags(flags);
    os.fill(fill);
    return os;
}

void printEntry(std::ostream& os, const ClassEntry& e, unsigned indent)
{
    os << std::string(indent, ' ') << "(0x" << Hex8{e.mask} << "|0x" << Hex8{e.value} << ") ";
    if (e.prohibited.size() == 1) {
        os << "Prohibited(0x" << Hex8{e.prohibited[0].mask} << "|0x" << Hex8{e.prohibited[0].value} << ") ";
    } else if (e.prohibited.size() > 1) {
        os << "Prohibited[";
        for (size_t i = 0; i < e.prohibited.size(); ++i) {
            if (i)
                os << " && ";
            os << "(0x" << Hex8{e.prohibited[i].mask} << "|0x" << Hex8{e.prohibited[i].value} << ")";
        }
        os << "] ";
    }
    os << "Cpi:" << e.cpi << " Name:" << e.name << "\n";
    for (const ClassEntry& c : e.children)
        printEntry(os, c, indent + 4);
}

} // namespace

// The first test asks that b fixes at least this entry's bits, the second that it fixes them to
// the same values. With mask 0xF000 and value 0x1000 here, b of 0xFF00 and 0x1200 passes both: no
// bit of 0xF000 lies outside 0xFF00, and 0xF000 & 0x1200 is 0x1000. An entry passes these two
// tests against its own encoding, so callers that need strict nesting test sameEncoding as well.
bool ClassEntry::holds(const ClassEntry& b) const
{
    return (mask & ~b.mask) == 0 && (mask & b.value) == value &&
        prohibitionsCompatible(prohibited, b.prohibited, b.mask, b.value);
}

bool ClassEntry::sameEncoding(const ClassEntry& b) const
{
    return mask == b.mask && value == b.value && equalPairSets(prohibited, b.prohibited);
}

void ClassEntry::insert(std::vector<ClassEntry>& list, ClassEntry e)
{
    for (ClassEntry& x : list) {
        const bool same = x.sameEncoding(e);
        if (!same && x.holds(e)) {
            // Only entries of equal size nest. walkCpi relies on this, as it compares the size at
            // the root and not again further down.
            if (x.size == e.size) {
                insert(x.children, std::move(e));
                return;
            }
            continue;
        }
        if (same) {
            // A repeated encoding replaces the CPI alone; the name, size and children of the
            // earlier entry stay.
            x.cpi = e.cpi;
            return;
        }
    }
    // No entry here can take e in, so e becomes a sibling. The list is rebuilt with e in front,
    // followed by the entries it doesn't hold in their old order.
    std::vector<ClassEntry> rest;
    // The reserve keeps the reference front valid: without it, the later push_back calls could
    // reallocate rest.
    rest.reserve(list.size() + 1);
    rest.push_back(std::move(e));
    ClassEntry& front = rest.front();
    std::vector<ClassEntry> taken;
    std::vector<ClassEntry> others;
    for (ClassEntry& x : list) {
        if (x.size == front.size && !front.sameEncoding(x) && front.holds(x))
            taken.push_back(std::move(x));
        else
            others.push_back(std::move(x));
    }
    // Going through insert again, rather than appending, keeps the nesting rule among the adopted
    // entries too.
    for (ClassEntry& x : taken)
        insert(front.children, std::move(x));
    for (ClassEntry& x : others)
        rest.push_back(std::move(x));
    list = std::move(rest);
}

bool ClassEntry::contains(const std::vector<ClassEntry>& list, const ClassEntry& e)
{
    for (const ClassEntry& x : list) {
        if (x.sameEncoding(e))
            return true;
        // Only the first holder is searched, since insert would have put e below that one and no
        // other.
        if (x.size == e.size && x.holds(e))
            return contains(x.children, e);
    }
    return false;
}

unsigned ClassEntry::collectMatches(uint32_t op, std::vector<std::string>& names) const
{
    unsigned k = 0;
    for (const ClassEntry& c : children)
        if (c.matches(op))
            k += c.collectMatches(op, names);
    // A match among the children stands for this entry, which therefore counts only when no child
    // matches. Two matching siblings give 2, which classifyOpcode reports as ambiguous.
    if (k > 0)
        return k;
    names.push_back(name);
    return 1;
}

// A null buckets_ is the mark of an unused memo: look-ups miss on it, and store allocates again on
// the next call.
void CpiMemo::clear()
{
    buckets_.reset();
    shift_ = 0;
    bits_ = 0;
    used_ = 0;
    values_.clear();
}

// Buckets fill in order along a chain, so the first one that is not full
// ends the search. Past the home bucket empty slots may match, so only
// filled ones count.
const double* CpiMemo::find(uint32_t op) const
{
    if (!buckets_)
        return nullptr;
    const Bucket* b = &buckets_[home(op)];
    const Bucket* end = buckets_.get() + bucketCount();
    for (;;) {
        // Slots fill from the front, so the first zero index ends the used part of the bucket.
        for (unsigned i = 0; i < kBucketSlots && b->values[i] != 0; ++i)
            if (b->keys[i] == op)
                return &values_[b->values[i]];
        if (!b->full() || ++b == end)
            return nullptr;
    }
}

// With bits 10 the shift is 25, so the top 7 bits of the hash pick one of 128 home buckets, and 4
// spares make 132 in all.
void CpiMemo::allocate(unsigned bits)
{
    bits_ = bits;
    shift_ = 32 - (bits - kBucketBits);
    // The trailing parentheses zero the buckets, which makes every slot empty.
    buckets_.reset(new Bucket[bucketCount()]());
    for (uint32_t& key : buckets_[0].keys)
        key = kEmptyKeyOfFirstBucket;
    used_ = 0;
}

// Needs allocated buckets and a nonzero value, as a zero would leave the slot looking empty. The
// scan runs forwards without wrapping and fails only when every slot from the home bucket to the
// last spare is taken by other opcodes.
bool CpiMemo::tryInsert(uint32_t op, uint32_t value)
{
    Bucket* b = &buckets_[home(op)];
    Bucket* end = buckets_.get() + bucketCount();
    for (; b < end; ++b) {
        for (unsigned i = 0; i < kBucketSlots; ++i) {
            if (b->values[i] == 0) {
                b->keys[i] = op;
                b->values[i] = value;
                ++used_;
                return true;
            }
            if (b->keys[i] == op) {
                b->values[i] = value;
                return true;
            }
        }
    }
    return false;
}

// Moves every entry into a table of 2^bits slots; false (and the entries
// dropped) when even the largest table cannot place them.
bool CpiMemo::rehash(unsigned bits)
{
    for (; bits <= kMaxSlotBits; ++bits) {
        std::unique_ptr<Bucket[]> old = std::move(buckets_);
        const unsigned oldBits = bits_;
        const size_t oldUsed = used_;
        // Must be read before allocate, which changes the bits_ that bucketCount depends on.
        const size_t oldEnd = bucketCount();
        allocate(bits);
        bool placed = true;
        for (size_t k = 0; k < oldEnd && placed; ++k)
            for (unsigned i = 0; i < kBucketSlots && placed && old[k].values[i] != 0; ++i)
                placed = tryInsert(old[k].keys[i], old[k].values[i]);
        if (placed)
            return true;
        // put the old table back so the next size starts from all entries
        buckets_ = std::move(old);
        bits_ = oldBits;
        shift_ = 32 - (oldBits - kBucketBits);
        used_ = oldUsed;
    }
    // Also reached directly when bits already exceeds the limit. values_ is left alone, so an
    // index that store worked out before the call still holds afterwards.
    allocate(kInitialSlotBits);
    return false;
}

void CpiMemo::store(uint32_t op, double cpi)
{
    if (!buckets_) {
        // Fills position 0, so that real CPIs start at index 1 and 0 can mean an empty slot.
        values_.assign(1, 0.0);
        allocate(kInitialSlotBits);
    }
    // Distinct CPIs are few (one per class at most); compared bit for bit so
    // the cached value is exactly the walk's.
    uint32_t value = 0;
    for (size_t v = 1; v < values_.size(); ++v)
        if (std::memcmp(&values_[v], &cpi, sizeof cpi) == 0) {
            value = uint32_t(v);
            break;
        }
    if (value == 0) {
        values_.push_back(cpi);
        value = uint32_t(values_.size() - 1);
    }
    // Growth keeps the table at most half full: with 1024 slots and 512 used, 513 * 2 exceeds 1024
    // and the table goes to 2048 slots.
    if ((used_ + 1) * 2 > capacity() && !rehash(bits_ + 1)) {
        tryInsert(op, value);
        return;
    }
    // Ends because each round either raises the bit count or fails at the limit.
    while (!tryInsert(op, value))
        if (!rehash(bits_ + 1)) {
            // Opcodes that all share their home bucket: start again, and
            // leave this one to the walk if it still finds no place.
            tryInsert(op, value);
            return;
        }
}

CoreProfile::CoreProfile(std::string name) : name_(std::move(name)) {}

// The memos are not copied; the new profile starts with empty ones and fills them from its own
// tables.
CoreProfile::CoreProfile(const CoreProfile& other, std::string name) : name_(std::move(name))
{
    for (int i = 0; i < 4; ++i) {
        tables_[i].entries = other.tables_[i].entries;
        tables_[i].defaultCpi = other.tables_[i].defaultCpi;
    }
}

void CoreProfile::tablesChanged()
{
    for (Table& t : tables_)
        t.memo.clear();
}

void CoreProfile::setDefaultCpi(uint32_t iset, double cpi)
{
    // Tested before the range check, because the value for any set lies outside 0 to 3. Other
    // values out of range change no default.
    if (iset == Utils::ANY_INSTRUCT_SET) {
        for (Table& t : tables_)
            t.defaultCpi = cpi;
    } else if (iset < 4) {
        tables_[iset].defaultCpi = cpi;
    }
    // Misses are remembered with the default CPI, so a new default makes them stale just as a new
    // entry would.
    tablesChanged();
}

void CoreProfile::addEntry(uint32_t iset, uint32_t mask, uint32_t value, const PairList& prohibited,
                           const std::string& name, uint32_t size, double cpi)
{
    if (iset >= 4)
        return;
    ClassEntry e;
    e.mask = mask;
    e.value = value;
    e.prohibited = prohibited;
    e.cpi = cpi;
    e.name = name;
    e.size = size;
    ClassEntry::insert(tables_[iset].entries, std::move(e));
    tablesChanged();
}

// Fills only the fields that the search compares: encoding and size. Name and CPI play no part.
bool CoreProfile::containsEntry(uint32_t iset, const ClassRecord& c) const
{
    if (iset >= 4)
        return false;
    ClassEntry e;
    e.mask = c.mask;
    e.value = c.value;
    e.prohibited = c.prohibited;
    e.size = c.instructionSize;
    return ClassEntry::contains(tables_[iset].entries, e);
}

void CoreProfile::finalise()
{
    for (Table& t : tables_)
        sortTree(t.entries);
    // Sorting can change which of several matching siblings comes first, so remembered answers may
    // no longer be the walk's.
    tablesChanged();
}

bool CoreProfile::checkSizes() const
{
    bool ok = true;
    for (const Table& t : tables_)
        for (const ClassEntry& root : t.entries)
            ok = checkSubtree(root, root.children) && ok;
    return ok;
}

bool CoreProfile::classifyOpcode(uint32_t op, uint32_t iset) const
{
    if (iset == Utils::ANY_INSTRUCT_SET) {
        bool ok = true;
        // The call comes first so that all four sets are checked and reported even after one
        // fails.
        for (uint32_t s = 0; s < 4; ++s)
            ok = classifyOpcode(op, s) && ok;
        return ok;
    }
    if (iset >= 4)
        return true;
    const uint32_t size = Utils::opcodeSize(op, iset);
    std::vector<std::string> names;
    unsigned total = 0;
    for (const ClassEntry& root : tables_[iset].entries)
        if (root.size == size && root.matches(op))
            total += root.collectMatches(op, names);
    // Zero matches is fine as well: such an opcode takes the default CPI.
    if (total <= 1)
        return true;
    std::cerr << "ERROR: Instruction with opcode:0x" << std::hex << op << std::dec
              << " maps to multiple instruction classes"
              << " in instruction set \"" << Utils::InstructSetToString(iset) << "\" (";
    for (size_t i = 0; i < names.size(); ++i)
        std::cerr << (i ? "," : "") << '"' << names[i] << '"';
    std::cerr << ")" << std::endl;
    return false;
}

double CoreProfile::walkCpi(uint32_t op, uint32_t iset) const
{
    if (iset >= 4)
        return 0.0;
    const Table& t = tables_[iset];
    const uint32_t size = Utils::opcodeSize(op, iset);
    const ClassEntry* hit = nullptr;
    for (const ClassEntry& root : t.entries) {
        if (root.size == size && root.matches(op)) {
            hit = &root;
            break;
        }
    }
    if (!hit)
        return t.defaultCpi;
    // Descends to the most specific entry along first matches. If no child matches, the current
    // entry's own CPI applies.
    while (const ClassEntry* child = firstMatch(hit->children, op))
        hit = child;
    return hit->cpi;
}

double CoreProfile::lookupAndRemember(uint32_t op, uint32_t iset) const
{
    // The inline look-up has only ruled out the home bucket; the opcode may sit in a later one.
    if (const double* further = tables_[iset].memo.find(op))
        return *further;
    const double cpi = walkCpi(op, iset);
    tables_[iset].memo.store(op, cpi);
    return cpi;
}

void CoreProfile::print(std::ostream& os) const
{
    const std::string rule(80, '-');
    os << rule << "\n"
       << "Core Performance Profile: " << name_ << "\n"
       << rule << "\n";
    for (uint32_t s = 0; s < 4; ++s) {
        os << "Instruction Set: " << Utils::InstructSetToString(s) << " Default Cpi:" << tables_[s].defaultCpi << "\n";
        for (const ClassEntry& e : tables_[s].entries)
            printEntry(os, e, 4);
    }
}

namespace {

// Out of line, so the look-up of a supported code type saves no registers.
[[gnu::cold, gnu::noinline]] double unsupportedCodeType(int32_t codeType)
{
    if (codeType == 2)
        std::cerr << "CPIPerClas plugin doesn't support Kobrin Code" << std::endl;
    else
        std::cerr << "Unknown code type passed to ComputeCpi" << std::endl;
    return 0.0;
}

} // namespace

double HandlerImplementation::ComputeCpi(uint32_t opcode, int32_t codeType)
{
    // Indexed by code type. The 0 at position 2 is a filler that is never read, because the test
    // below turns that type away along with everything outside 0 to 4.
    static constexpr uint32_t kSetOfCode[5] = {Utils::H32, Utils::Quib, 0, Utils::QRX, Utils::H64};
    if (codeType < 0 || codeType > 4 || codeType == 2) [[unlikely]]
        return unsupportedCodeType(codeType);
    return profile_->lookupCpi(opcode, kSetOfCode[codeType]);
}

} // namespace CPIPerClass
