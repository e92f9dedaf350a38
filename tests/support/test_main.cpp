#include <gtest/gtest.h>

#include "support/test_env.h"

int main(int argc, char** argv) {
  rewindo::test::home();  // the private HOME exists before any test reads the paths
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
