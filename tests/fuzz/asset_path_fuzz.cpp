// The lookup from a request path on the shell's own scheme to an embedded
// asset. Input: the request path.
//
// Two tables: the one compiled into the program (it has /index.html, the
// last resort, so every path is answered), and one with the start page under
// other keys plus values that are not Brotli streams (served as missing).
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "config/assets.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nerova::config;
using nerova::fuzz::check;

struct Tables {
  AppAssets embedded = AppAssets::embedded();
  AppAssets other = AppAssets::from_table({});
  std::vector<std::uint8_t> page;  // the start page, decompressed
};

const Tables& tables() {
  static const Tables made = [] {
    Tables out;
    const auto* stored = out.embedded.find("/index.html");
    if (stored == nullptr) nerova::fuzz::broken("the embedded table has /index.html");
    const auto page = brotli_decompress(*stored);
    if (!page) nerova::fuzz::broken("the start page decompresses", page.error().message);
    out.page = *page;
    const std::vector<std::uint8_t> garbage{0x1B, 0x00, 0x00, 0xFF, 'x'};
    AppAssets::Table table;
    for (const char* key : {"/a", "/a/index.html", "/b.html", "/c/d.js", "/\xC3\xBC.html", "/%41",
                            "/..", "/e f.css", "/.well-known/x"}) {
      table.emplace(key, *stored);
    }
    for (const char* key : {"/broken", "/broken.html", "/a/broken/index.html", "/"}) {
      table.emplace(key, garbage);
    }
    out.other = AppAssets::from_table(std::move(table));
    return out;
  }();
  return made;
}

void check_key(const std::string& key) {
  check(key.starts_with('/'), "a key starts with /", key);
  check(key.find("//") == std::string::npos, "a key has no empty part", key);
  check(key.find('\\') == std::string::npos, "a key has no backslash", key);
  check(key.find("/./") == std::string::npos && !key.ends_with("/."), "a key has no . part", key);
  check(key == "/" || !key.ends_with('/'), "a key does not end in /", key);
  check(asset_key(key) == key, "a key is its own key", key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = nerova::fuzz::as_text(data, size);
  const Tables& known = tables();
  nerova::fuzz::without_exceptions("the asset lookup", [&] {
    const std::string decoded = percent_decode_utf8(path);
    check(nerova::utf::is_valid_utf8(decoded), "a decoded path is UTF-8");
    check_key(asset_key(decoded));
    check_key(asset_key(path));

    const auto served = resolve_asset(known.embedded, path);
    check(served.has_value(), "the compiled-in table answers every path");
    check(!served->mime_type.empty(), "an asset has a media type");

    const auto other = resolve_asset(known.other, path);
    if (other) {
      check(other->bytes == known.page, "only whole Brotli streams are served");
      check(!other->mime_type.empty(), "an asset has a media type");
    }
    static_cast<void>(media_type_for(path, known.page));
  });
  return 0;
}
