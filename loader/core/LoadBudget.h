// What one load may keep and do, set from the size of what it reads.
//
// A load (a file, or one read of debug information) is charged for what it
// keeps and for the work that its records can make out of proportion to
// their size: tree nodes made, attributes decoded, tables built, names
// copied or handed on. Without a total, a small file whose many records all
// name one large part of it (a long name, a big table) costs that part once
// per record, and takes the host's memory or hours. (Zero regions have a
// bound of their own: a small program may have a large static buffer.) A
// load past its budget stops: the readers that throw end with an error
// naming the file and the section, the others stop reading with a warning
// that no quiet setting mutes. A valid file keeps and does a few times its
// size, far below the limit.
#pragma once

#include <cstdint>

class LoadBudget {
public:
    // The limit is kPerInputByte times the input's size, and at least kFloor.
    static constexpr uint64_t kPerInputByte = 14;
    static constexpr uint64_t kFloor = uint64_t{32} << 20;
    // How the limit reads in messages.
    static constexpr const char* kRule = "fourteen times the input's size, at least 32 MiB";

    explicit LoadBudget(uint64_t inputBytes = 0) { reset(inputBytes); }

    // A fresh budget for an input of that many bytes.
    void reset(uint64_t inputBytes)
    {
        const uint64_t scaled = inputBytes > ~uint64_t{0} / kPerInputByte ? ~uint64_t{0} : inputBytes * kPerInputByte;
        limit_ = scaled > kFloor ? scaled : kFloor;
        used_ = 0;
        spent_ = false;
    }
    // A reader that runs within another load takes no more than what that
    // load has left.
    void drawFrom(const LoadBudget& outer)
    {
        if (outer.left() < left())
            limit_ = used_ + outer.left();
    }

    // Takes cost; false, taking nothing, when that would pass the limit (the
    // budget is then spent and takes nothing more).
    bool take(uint64_t cost)
    {
        if (spent_ || cost > limit_ - used_) {
            spent_ = true;
            return false;
        }
        used_ += cost;
        return true;
    }
    // Gives back what a take charged beyond the cost that came to be.
    void giveBack(uint64_t cost) { used_ -= cost < used_ ? cost : used_; }

    uint64_t limit() const { return limit_; }
    uint64_t used() const { return used_; }
    uint64_t left() const { return used_ < limit_ ? limit_ - used_ : 0; }
    bool spent() const { return spent_; }

private:
    uint64_t limit_ = kFloor;
    uint64_t used_ = 0;
    bool spent_ = false;
};
