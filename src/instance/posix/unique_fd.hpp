#pragma once
// Owns one file descriptor.
#include <unistd.h>

#include "base/unique_handle.hpp"

namespace nerova::instance::posix {

using UniqueFd = UniqueHandle<int, ::close, -1>;

}  // namespace nerova::instance::posix
