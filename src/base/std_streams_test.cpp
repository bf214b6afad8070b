// Tests of the standard streams set up at their first use.
#include "base/std_streams.h"

#include <gtest/gtest.h>

#include <iostream>

namespace base {
namespace {

TEST(StdStreams, AreTheStandardStreamsWithTheirTies) {
  EXPECT_EQ(&StdIn(), &std::cin);
  EXPECT_EQ(&StdOut(), &std::cout);
  EXPECT_EQ(&StdErr(), &std::cerr);
  EXPECT_EQ(StdIn().tie(), &std::cout);
  EXPECT_EQ(StdErr().tie(), &std::cout);
  EXPECT_TRUE(StdErr().flags() & std::ios_base::unitbuf);
}

}  // namespace
}  // namespace base
