// PLAYER.DAT records as a visit loads, shows, writes into the news and the wall, and saves.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "module/module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FuzzedDataProvider input(data, size);
  const bool mixIn = input.ConsumeBool();
  std::string file = input.ConsumeRemainingBytesAsString();
  // Often the fuzzed bytes stand as the caller's record between two sound ones.
  if (mixIn) file = SamplePlayers().substr(0, module::PlayerRecord::kSize) + file + SamplePlayers();

  FreshProgram();
  EnterScratchDirectory();
  LayOutVorn();
  PutFile("PLAYER.DAT", file);
  // The status screen, a wall message and an announcement, then home.
  PlayVisit("Y GLWOn the wall\rLGMIn the news\r H ");
  const std::string after = FileBytes("PLAYER.DAT");
  constexpr size_t kSize = module::PlayerRecord::kSize;
  // Only the caller's record (number 1) may change, and the file keeps its length.
  FUZZ_CHECK(after.size() == file.size());
  FUZZ_CHECK(after.substr(0, kSize) == file.substr(0, kSize));
  if (file.size() > 2 * kSize) FUZZ_CHECK(after.substr(2 * kSize) == file.substr(2 * kSize));
  return 0;
}
