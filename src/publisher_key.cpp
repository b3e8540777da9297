#include "config/publisher_key.hpp"

#include "config/deployment.hpp"

namespace nerova::config {

std::string_view publisher_key() {
  return deployment::UPDATE_PUBKEY;
}

}  // namespace nerova::config
