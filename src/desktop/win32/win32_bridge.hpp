#pragma once
// The page bridge's answer, as the script that settles the page's call. Kept
// apart from the COM plumbing so that it can be checked on its own.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/page_scripts.hpp"
#include "desktop/types.hpp"

namespace nerova::desktop::win32 {

// The page's call carries the ids of two one-shot callbacks ("callback" for a
// result, "error" for a refusal); the answer runs one of them. Nothing when
// the call names no usable id for it.
[[nodiscard]] std::optional<std::string> bridge_reply_script(const BridgeMessage& message,
                                                             const BridgeReply& reply);

}  // namespace nerova::desktop::win32
