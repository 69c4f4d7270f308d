/*
 * Parsing no lines, with a null second argument, must return 0.
 */
#include "plugins/cpi/CPIPerClassParser.h"
#include <gtest/gtest.h>
TEST(CpiSmoke, Empty) { CPIPerClassParser p; EXPECT_EQ(p.ParseLines({}, nullptr), 0); }
