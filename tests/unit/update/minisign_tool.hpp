#pragma once
// Whether this build's test programs can start the minisign tool. The
// Windows build's run under Wine, where the Linux tool cannot be started; its
// build names the reason, and its hand-off suite signs on the host instead.
#include <string_view>

namespace nerova::testing {

#ifdef NEROVA_MINISIGN_UNAVAILABLE
inline constexpr std::string_view MINISIGN_UNAVAILABLE = NEROVA_MINISIGN_UNAVAILABLE;
#else
inline constexpr std::string_view MINISIGN_UNAVAILABLE;
#endif

}  // namespace nerova::testing
