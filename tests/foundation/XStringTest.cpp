#include "foundation/XString.h"

#include <gtest/gtest.h>

TEST(XString, Placeholder) { EXPECT_EQ(XString("a"), "a"); }
