// The record of what waiting requests are making: a departure ends the
// makings of the instance that left, and only those.
#include "tarvo/protocol/TarvoOwnerRecord.h"

#include <gtest/gtest.h>

using tarvo::r0main::TarvoOwnerRecord;
using tarvo::r0main::TarvoOwnerRecordEntry;

namespace {

TEST(TarvoOwnerRecord, ADepartureEndsTheMakingsOfTheInstanceThatLeftOnly)
{
    TarvoOwnerRecord record;
    {
        TarvoOwnerRecordEntry callerAndCallback(record, {5, 6});
        TarvoOwnerRecordEntry other(record, {7});
        TarvoOwnerRecordEntry callbackOnly(record, {8, 6});
        EXPECT_EQ(record.waiting(), 3u);
        {
            auto settled = record.settle();
            record.depart(6, settled);
        }
        auto settled = record.settle();
        EXPECT_TRUE(callerAndCallback.gone());
        EXPECT_FALSE(other.gone());
        EXPECT_TRUE(callbackOnly.gone());
    }
    EXPECT_EQ(record.waiting(), 0u);
    // A making entered after the departure (a newcomer given the id) is
    // not ended by it.
    TarvoOwnerRecordEntry later(record, {6});
    auto settled = record.settle();
    EXPECT_FALSE(later.gone());
}

} // namespace
