#include <process.h>
#include <stdlib.h>

#include "base/win32/wide_text.hpp"
#include "support/test_support.hpp"

namespace nerova::testing {

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // An empty value removes the variable, as the C runtime defines it.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

int run_program(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<std::wstring> wide;
  for (const auto& arg : args) {
    // The C runtime joins the vector into one command line; arguments with
    // spaces must arrive as one.
    std::wstring text = win32::to_wide(arg);
    if (text.find_first_of(L" \t\"") != std::wstring::npos) text = L"\"" + text + L"\"";
    wide.push_back(std::move(text));
  }
  std::vector<const wchar_t*> argv;
  for (const auto& arg : wide) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  const auto status = ::_wspawnvp(_P_WAIT, argv[0], argv.data());
  return status < 0 ? -1 : static_cast<int>(status);
}

}  // namespace nerova::testing
