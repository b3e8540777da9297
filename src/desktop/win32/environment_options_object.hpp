#pragma once
// The options object the runtime reads the environment's options from: one
// COM object answering ICoreWebView2EnvironmentOptions and its revisions 2
// to 8, holding the values of `environment_options(...)`.
#include "desktop/win32/com_ptr.hpp"
#include "desktop/win32/webview_environment.hpp"

namespace nerova::desktop::win32 {

// Empty only when memory ran out.
[[nodiscard]] ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(
    const EnvironmentOptions& options);

}  // namespace nerova::desktop::win32
