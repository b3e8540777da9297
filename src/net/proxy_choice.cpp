#include "net/proxy_choice.hpp"

namespace nerova::net {

std::string ProxyChoice::to_url() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace nerova::net
