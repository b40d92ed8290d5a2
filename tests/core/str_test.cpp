#include "core/str.h"

#include <gtest/gtest.h>

TEST(Str, CopiesShareTheRecord) {
  str a("hello");
  str b = a;
  EXPECT_EQ(a.record(), b.record());
  EXPECT_EQ(a.refcount(), 2);
}
