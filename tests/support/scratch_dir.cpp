/*
 * Makes a directory with mkdtemp and deletes it when its owner goes; also finds built programs and
 * runs vornhost to lay out a sample. A non-empty path_ is what marks ownership: moving empties the
 * source, so two objects do not delete the same directory.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace testsupport {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) : ScratchDir(prefix, fs::temp_directory_path()) {}

ScratchDir::ScratchDir(std::string_view prefix, const fs::path& parent) {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // name afterwards.
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

ScratchDir::~ScratchDir() { Remove(); }

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), keep_(other.keep_) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    // The old directory must go before path_ is overwritten, or nothing would be left to delete
    // it.
    Remove();
    path_ = std::exchange(other.path_, fs::path());
    keep_ = other.keep_;
  }
  return *this;
}

void ScratchDir::Remove() {
  if (path_.empty() || keep_) return;
  std::error_code ignored;
  // Taking an error_code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::string BuiltProgram(std::string_view name) {
  // A suite run against another build (the sanitized one) names it in the environment.
  const char* dir = std::getenv("GORVIK_TEST_BUILD_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : GORVIK_BUILD_DIR) + "/" + std::string(name);
}

bool LaySampleVorn(const fs::path& dir, int players, int nodes) {
  std::string command = "'" + BuiltProgram("vornhost") + "' sample '" + dir.string() + "'";
  if (players > 0) command += " --players " + std::to_string(players);
  if (nodes > 0) command += " --nodes " + std::to_string(nodes);
  return std::system((command + " >/dev/null").c_str()) == 0;
}

}  // namespace testsupport
