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

// Record n of PLAYER.DAT's bytes; zero bytes where they are too short.
inline module::PlayerRecord PlayerRecordIn(std::string_view bytes, int n) {
  module::PlayerRecord record;
  const size_t at = static_cast<size_t>(n) * module::PlayerRecord::kSize;
  if (at < bytes.size()) {
    const size_t count = std::min<size_t>(module::PlayerRecord::kSize, bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count,
                reinterpret_cast<char*>(record.bytes.data()));
  }
  return record;
}

// Record n of a PLAYER.DAT; zero bytes where the file is too short.
inline module::PlayerRecord PlayerRecordAt(const std::filesystem::path& players, int n) {
  return PlayerRecordIn(ReadFile(players), n);
}

// PLAYER.DAT's bytes with record n replaced (the bytes grow to hold it).
inline void PutPlayerRecord(std::string& bytes, int n, const module::PlayerRecord& record) {
  const size_t at = static_cast<size_t>(n) * module::PlayerRecord::kSize;
  if (bytes.size() < at + module::PlayerRecord::kSize) bytes.resize(at + module::PlayerRecord::kSize, '\0');
  bytes.replace(at, module::PlayerRecord::kSize, reinterpret_cast<const char*>(record.bytes.data()),
                module::PlayerRecord::kSize);
}

// Every record of a PLAYER.DAT; whole says whether the file holds whole records only.
inline std::vector<module::PlayerRecord> PlayerRecords(const std::filesystem::path& players, bool* whole) {
  const std::string bytes = ReadFile(players);
  *whole = bytes.size() % module::PlayerRecord::kSize == 0;
  std::vector<module::PlayerRecord> records(bytes.size() / module::PlayerRecord::kSize);
  for (size_t i = 0; i < records.size(); ++i) records[i] = PlayerRecordIn(bytes, static_cast<int>(i));
  return records;
}

// GORVIK.DAT's bytes as the ledger; zero bytes where they are too short.
inline module::VisitLedger LedgerIn(std::string_view bytes) {
  module::VisitLedger ledger;
  std::copy_n(bytes.begin(), std::min<size_t>(module::VisitLedger::kSize, bytes.size()),
              reinterpret_cast<char*>(ledger.bytes.data()));
  return ledger;
}

}  // namespace testsupport
