#pragma once
// The test host: the real single-instance guard and Linux transport in a
// process of their own, on the poll loop instead of GTK's. Started by the
// integration tests as `integration_instance --instance-host [ARGS...]`.
//
//   NEROVA_INSTANCE_ID      the application identifier (names the socket)
//   NEROVA_INSTANCE_LOG     JSON lines: {"event":"ready"|"launch", "pid", ...}
//   NEROVA_DIAGNOSTICS_LOG  JSON lines of the diagnostic records
#include <string_view>

namespace nerova::instance::testing {

inline constexpr std::string_view HOST_FLAG = "--instance-host";

int run_instance_host();

}  // namespace nerova::instance::testing
