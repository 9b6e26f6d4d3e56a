#pragma once
// Whole files as bytes, for tests that look at what the programs left on disk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "module/record.h"

namespace testsupport {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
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

}  // namespace testsupport
