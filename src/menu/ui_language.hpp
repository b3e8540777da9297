#pragma once
// The user's display language, as the platform reports it.
#include <cstdint>
#include <string>
#include <vector>

namespace nerova {

// Windows: the LANGID of the user's default UI language.
// Other platforms: the user's language names in order of preference
// (e.g. "zh_CN.UTF-8", "zh_CN", "zh", "C").
struct UiLanguage {
  std::uint16_t langid = 0;
  std::vector<std::string> names;
};

[[nodiscard]] UiLanguage current_ui_language();

}  // namespace nerova
