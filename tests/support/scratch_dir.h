#pragma once
// Directories the tests work in: a scratch directory of their own, the built programs, and a
// sample VORN directory laid out by the built vornhost.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh directory under the system's temporary directory, named from prefix, removed with
// everything in it when the object goes (unless kept). Movable, not copyable.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "gorvik-test");  // throws std::runtime_error
  // Made in parent instead of the temporary directory (a network filesystem's mount).
  ScratchDir(std::string_view prefix, const std::filesystem::path& parent);
  ~ScratchDir();
  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Leaves the directory on disk, for a failed run to be looked at.
  void Keep() { keep_ = true; }

 private:
  void Remove();
  std::filesystem::path path_;
  bool keep_ = false;
};

// A built program of this project, e.g. BuiltProgram("GWCFG.EXE"), in GORVIK_TEST_BUILD_DIR
// when that is set, else in this build.
std::string BuiltProgram(std::string_view name);

// Lays out a sample VORN directory in dir with the built vornhost (players and nodes as given;
// 0 leaves vornhost's own number). False when vornhost failed.
bool LaySampleVorn(const std::filesystem::path& dir, int players = 0, int nodes = 0);

}  // namespace testsupport
