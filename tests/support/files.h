#pragma once
// Whole files as bytes, for tests that look at what the programs left on disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_formats/record.h"

namespace testsupport {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Record n of a PLAYER.DAT; zero bytes where the file is too short.
inline module::PlayerRecord PlayerRecordAt(const std::filesystem::path& players, int n) {
  module::PlayerRecord record;
  const std::string bytes = ReadFile(players);
  const size_t at = static_cast<size_t>(n) * module::PlayerRecord::kSize;
  if (at < bytes.size()) {
    const size_t count = std::min<size_t>(module::PlayerRecord::kSize, bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count,
                reinterpret_cast<char*>(record.bytes.data()));
  }
  return record;
}

// Every record of a PLAYER.DAT; whole says whether the file holds whole records only.
inline std::vector<module::PlayerRecord> PlayerRecords(const std::filesystem::path& players, bool* whole) {
  const std::string bytes = ReadFile(players);
  *whole = bytes.size() % module::PlayerRecord::kSize == 0;
  std::vector<module::PlayerRecord> records(bytes.size() / module::PlayerRecord::kSize);
  for (size_t i = 0; i < records.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * module::PlayerRecord::kSize),
                module::PlayerRecord::kSize, reinterpret_cast<char*>(records[i].bytes.data()));
  }
  return records;
}

}  // namespace testsupport
