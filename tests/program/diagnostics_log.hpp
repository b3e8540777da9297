#pragma once
// The test build's diagnostics: when NEROVA_DIAGNOSTICS_LOG names a file,
// every diagnostic record is appended to it as one JSON line with its time,
// so tests can see what the shipped program keeps silent and the start-up
// benchmark can see when each step was reached.
namespace nerova::testing {

void install_diagnostics_log();

}  // namespace nerova::testing
