// read_manifest on any JSON document, and the choice of a download from what
// it accepted. Input: the manifest text.
//
// An accepted manifest has exactly one of the per-platform table and the
// single download, absolute URLs, and a version and date whose text forms
// read back the same.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "json_input.hpp"
#include "update/manifest.hpp"

namespace {

using namespace nerova::update;
using nerova::fuzz::check;

void check_entry(const PlatformEntry& entry) {
  const std::string href = entry.url.href();
  const auto again = nerova::net::Url::parse(href);
  check(again && again->href() == href, "an entry's URL is absolute and reparses", href);
}

void check_selection(const UpdateManifest& manifest, const Platform& platform) {
  for (const std::optional<std::string>& key :
       {std::optional<std::string>{}, std::optional<std::string>{"linux-x86_64"}}) {
    const auto candidates = candidate_keys(platform, key);
    check(!candidates.empty(), "there is always a key to look up");
    const auto selected = select_entry(manifest, candidates);
    if (!selected) {
      check(manifest.platforms.has_value(), "the single download serves every platform");
      continue;
    }
    check(selected->entry != nullptr, "a selection names its entry");
    if (manifest.platforms) {
      const auto found = manifest.platforms->find(selected->key);
      check(found != manifest.platforms->end() && &found->second == selected->entry,
            "a selected entry is the manifest's entry under its key");
    } else {
      check(selected->entry == &*manifest.everywhere, "else the single download is selected");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = nerova::fuzz::read_json(data, size);
  if (!document) return 0;
  nerova::fuzz::without_exceptions("read_manifest", [&] {
    const auto manifest = read_manifest(*document);
    if (!manifest) {
      check(!manifest.error().message.empty(), "a refusal says why");
      return;
    }
    check(manifest->platforms.has_value() != manifest->everywhere.has_value(),
          "exactly one of the platform table and the single download");
    if (manifest->platforms) {
      for (const auto& [key, entry] : *manifest->platforms) check_entry(entry);
    } else {
      check_entry(*manifest->everywhere);
    }
    const std::string version = manifest->version.to_string();
    const auto reparsed = Version::parse(version);
    check(reparsed && *reparsed == manifest->version, "the version's text reads back", version);
    if (manifest->pub_date) {
      const std::string date = manifest->pub_date->to_string();
      const auto again = Timestamp::parse(date);
      check(again && *again == *manifest->pub_date, "the date's text reads back", date);
    }
    check_selection(*manifest, linux_platform());
    check_selection(*manifest, windows_nsis_platform());
  });
  return 0;
}
