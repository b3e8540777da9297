// read_updater_settings on any JSON document. Input: the settings text.
//
// Accepted settings hold a public key text and endpoints that are all https
// unless insecure transport was asked for by name.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "json_input.hpp"
#include "update/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nerova::update;
  using nerova::fuzz::check;
  const auto document = nerova::fuzz::read_json(data, size);
  if (!document) return 0;
  nerova::fuzz::without_exceptions("read_updater_settings", [&] {
    const auto settings = read_updater_settings(*document);
    if (!settings) {
      check(!settings.error().message.empty(), "a refusal says why");
      static_cast<void>(settings.error().describe());
      if (settings.error().is(SettingsError::InsecureEndpoint)) {
        check(settings.error().message == INSECURE_ENDPOINT_MESSAGE,
              "an insecure endpoint is refused with the fixed text");
      }
      return;
    }
    check(document->is_object(), "only an object is read as settings");
    for (const auto& endpoint : settings->endpoints) {
      check(settings->dangerous_insecure_transport_protocol || endpoint.scheme() == "https",
            "endpoints are https unless insecure transport is allowed", endpoint.href());
    }
    static_cast<void>(to_string(settings->windows.install_mode));
  });
  return 0;
}
