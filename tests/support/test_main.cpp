// The main of every test binary that has none of its own.
#include <gtest/gtest.h>

#include "support/skip_policy.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return quorvel::test_support::run_all_tests();
}
