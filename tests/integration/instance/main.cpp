// The test program doubles as the host process the tests launch.
#include <gtest/gtest.h>

#include <string_view>

#include "host.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == nerova::instance::testing::HOST_FLAG) {
    return nerova::instance::testing::run_instance_host();
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
