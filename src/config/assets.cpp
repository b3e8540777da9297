#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"
#include "base/utf.hpp"
#include "config/embedded.hpp"
#include "config/error.hpp"
#include "net/url.hpp"

namespace nerova::config {
namespace {

// Embedded pages are small; anything that inflates beyond this is not ours.
constexpr std::size_t MAX_DECOMPRESSED = std::size_t{64} << 20;

using Decoder = UniquePtr<BrotliDecoderState, BrotliDecoderDestroyInstance>;

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii::equals_ignore_case(text.substr(text.size() - suffix.size()), suffix);
}

struct MediaType {
  std::string_view extension;  // lower case, with the dot
  std::string_view type;
};

constexpr std::array<MediaType, 18> MEDIA_TYPES{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".xml", "application/xml"},
}};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ends_with_ci(text.substr(0, prefix.size()), prefix);
}

bool looks_like_html(std::span<const std::uint8_t> content) {
  std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  return starts_with_ci(text, "<!doctype html") || starts_with_ci(text, "<html");
}

// Length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(char lead) {
  auto byte = static_cast<unsigned char>(lead);
  if (byte < 0x80) return 1;
  if (byte < 0xE0) return 2;
  if (byte < 0xF0) return 3;
  return 4;
}

}  // namespace

AppAssets AppAssets::embedded() {
  Table table;
  for (const embedded::AssetEntry& entry : embedded::assets()) {
    table.emplace(std::string(entry.key),
                  std::vector<std::uint8_t>(entry.brotli.begin(), entry.brotli.end()));
  }
  return AppAssets(std::move(table));
}

AppAssets AppAssets::from_table(Table table) {
  return AppAssets(std::move(table));
}

const std::vector<std::uint8_t>* AppAssets::find(std::string_view key) const {
  auto it = m_table.find(key);
  return it == m_table.end() ? nullptr : &it->second;
}

std::string percent_decode_utf8(std::string_view text) {
  return utf::sanitize_utf8(net::percent_decode(text));
}

std::string asset_key(std::string_view path) {
  // Doubled, "./" or backslash separators name the same asset, so that a path
  // written either way finds it on both builds.
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string media_type_for(std::string_view key, std::span<const std::uint8_t> content) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (name.find('.') != std::string_view::npos) {
    for (const MediaType& media : MEDIA_TYPES) {
      if (ends_with_ci(name, media.extension)) return std::string(media.type);
    }
    return "application/octet-stream";
  }
  return looks_like_html(content) ? "text/html" : "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return config_error(ConfigError::Decompression, "cannot create a Brotli decoder");

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
    if (out.size() > MAX_DECOMPRESSED) {
      return config_error(ConfigError::Decompression, "asset inflates beyond the size limit");
    }
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) {
          return config_error(ConfigError::Decompression,
                              "bytes after the end of the Brotli stream");
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return config_error(ConfigError::Decompression, "truncated Brotli stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return config_error(ConfigError::Decompression,
                            std::string("invalid Brotli stream: ") +
                                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::optional<desktop::Asset> resolve_asset(const AppAssets& assets,
                                            std::string_view request_path) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);

  std::string path = percent_decode_utf8(raw);
  if (path.empty()) {
    path = "index.html";
  } else {
    path.erase(0, std::min(sequence_length(path.front()), path.size()));
  }

  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              std::string("index.html")};
  for (const std::string& candidate : candidates) {
    std::string key = asset_key(candidate);
    const std::vector<std::uint8_t>* stored = assets.find(key);
    if (stored == nullptr) continue;
    auto bytes = brotli_decompress(*stored);
    if (!bytes) continue;  // a value that does not decompress counts as missing
    std::string type = media_type_for(key, *bytes);
    return desktop::Asset{std::move(*bytes), std::move(type)};
  }
  return std::nullopt;
}

}  // namespace nerova::config
