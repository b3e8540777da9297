#pragma once
// Everything a window is created with, in one record, so that every handler
// is in place before the web view loads anything.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/types.hpp"
#include "net/url.hpp"

namespace nerova::desktop {

class Window;

enum class DevTools { Disabled, Enabled };
enum class Feature { Disabled, Enabled };
// A new window is never opened in the program; the handler may ask the
// backend to hand the address to the user's default browser instead.
enum class NewWindowResponse { Deny, OpenInDefaultBrowser };

struct NewWindowFeatures {
  std::optional<LogicalSize> size;
};

using NavigationCheck = std::function<bool(const net::Url&)>;
using NewWindowHandler =
    std::function<NewWindowResponse(const net::Url&, const NewWindowFeatures&)>;
using MenuEventHandler = std::function<void(const Window&, const MenuEvent&)>;

struct WindowOptions {
  std::string label;
  net::Url url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<MenuBar> menu;

  DevTools devtools = DevTools::Disabled;
  Feature zoom_hotkeys = Feature::Disabled;
  Feature browser_accelerator_keys = Feature::Enabled;
  Feature general_autofill = Feature::Enabled;
  Feature autoplay = Feature::Enabled;
  Feature javascript = Feature::Enabled;
  Feature browser_extensions = Feature::Disabled;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::filesystem::path> data_directory;

  NavigationCheck navigation_check;     // empty: everything allowed
  NewWindowHandler new_window_handler;  // empty: every new window refused
  MenuEventHandler menu_event_handler;  // called for every menu event of the program
};

}  // namespace nerova::desktop
