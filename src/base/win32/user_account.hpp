#pragma once
// The account this process runs as, for access lists that name only it.
#include <string>

#include "base/error.hpp"

namespace nerova::win32 {

// The process token's user SID in its text form ("S-1-5-21-…").
[[nodiscard]] Result<std::wstring> current_user_sid();

}  // namespace nerova::win32
