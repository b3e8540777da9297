#include "desktop/ico.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nerova::desktop {
namespace {

constexpr std::size_t HEADER_SIZE = 6;
constexpr std::size_t DIRECTORY_ENTRY_SIZE = 16;
constexpr std::uint16_t TYPE_ICON = 1;
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

std::uint32_t edge(const IcoEntry& entry) {
  return std::max(entry.width, entry.height);
}

}  // namespace

Result<std::vector<IcoEntry>> parse_ico(std::span<const std::uint8_t> file) {
  if (file.size() < HEADER_SIZE) {
    return fail(IcoError::Malformed, "icon file shorter than its header");
  }
  if (read_u16(file, 0) != 0 || read_u16(file, 2) != TYPE_ICON) {
    return fail(IcoError::Malformed, "not an icon file");
  }
  const std::size_t count = read_u16(file, 4);
  if (count == 0) return fail(IcoError::Malformed, "icon file without images");
  if (file.size() < HEADER_SIZE + count * DIRECTORY_ENTRY_SIZE) {
    return fail(IcoError::Malformed, "icon directory is truncated");
  }

  std::vector<IcoEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER_SIZE + i * DIRECTORY_ENTRY_SIZE;
    const std::uint32_t size = read_u32(file, at + 8);
    const std::uint32_t offset = read_u32(file, at + 12);
    if (size == 0 || offset > file.size() || size > file.size() - offset) {
      return fail(IcoError::Malformed,
                  "icon image " + std::to_string(i) + " lies outside the file");
    }
    IcoEntry entry;
    // A stored 0 stands for 256.
    entry.width = file[at] == 0 ? 256u : file[at];
    entry.height = file[at + 1] == 0 ? 256u : file[at + 1];
    entry.bit_count = read_u16(file, at + 6);
    entry.data = file.subspan(offset, size);
    entry.format =
        entry.data.size() >= PNG_SIGNATURE.size() &&
                std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), entry.data.begin())
            ? IcoImageFormat::Png
            : IcoImageFormat::Dib;
    entries.push_back(entry);
  }
  return entries;
}

const IcoEntry* choose_ico_entry(std::span<const IcoEntry> entries, std::uint32_t size) {
  const IcoEntry* best = nullptr;
  // Ranks an entry against `size`: exact, then the smallest larger, then the largest smaller.
  auto better = [size](const IcoEntry& a, const IcoEntry& b) {
    const std::uint32_t ea = edge(a);
    const std::uint32_t eb = edge(b);
    if (ea == eb) return a.bit_count > b.bit_count;
    if (ea == size || eb == size) return ea == size;
    const bool a_larger = ea > size;
    const bool b_larger = eb > size;
    if (a_larger != b_larger) return a_larger;
    return a_larger ? ea < eb : ea > eb;
  };
  for (const IcoEntry& entry : entries) {
    if (best == nullptr || better(entry, *best)) best = &entry;
  }
  return best;
}

std::vector<std::uint8_t> single_entry_ico(const IcoEntry& entry) {
  std::vector<std::uint8_t> out;
  out.reserve(HEADER_SIZE + DIRECTORY_ENTRY_SIZE + entry.data.size());
  put_u16(out, 0);
  put_u16(out, TYPE_ICON);
  put_u16(out, 1);
  out.push_back(static_cast<std::uint8_t>(entry.width >= 256 ? 0 : entry.width));
  out.push_back(static_cast<std::uint8_t>(entry.height >= 256 ? 0 : entry.height));
  out.push_back(0);  // palette size
  out.push_back(0);  // reserved
  put_u16(out, 1);   // planes
  put_u16(out, entry.bit_count);
  put_u32(out, static_cast<std::uint32_t>(entry.data.size()));
  put_u32(out, static_cast<std::uint32_t>(HEADER_SIZE + DIRECTORY_ENTRY_SIZE));
  out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

}  // namespace nerova::desktop
