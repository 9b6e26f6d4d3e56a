#pragma once
// A file outside the directory under test, for links planted there to point at: afterwards
// the test asks whether anything reached it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace testsupport {

class OutsideFile {
 public:
  static constexpr const char* kBytes = "outside: not for GORVIK\n";
  static constexpr mode_t kMode = 0600;

  // In a directory of its own; absent leaves the name unused (a link to it dangles).
  explicit OutsideFile(bool present = true) : present_(present) {
    path_ = dir_ / "secret.txt";
    if (present_) {
      WriteFile(path_, kBytes);
      std::filesystem::permissions(path_, static_cast<std::filesystem::perms>(kMode));
    }
  }
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The same bytes and mode as made, or still absent; nothing else in its directory.
  testing::AssertionResult Unchanged() const {
    struct stat st;
    bool there = lstat(path_.c_str(), &st) == 0;
    if (!present_) {
      if (there) return testing::AssertionFailure() << path_ << " was created";
    } else {
      if (!there) return testing::AssertionFailure() << path_ << " is gone";
      if ((st.st_mode & 07777) != kMode)
        return testing::AssertionFailure() << path_ << " has mode 0" << ModeText(st.st_mode & 07777);
      const std::string bytes = ReadFile(path_);
      if (bytes != kBytes) return testing::AssertionFailure() << path_ << " now holds \"" << bytes << "\"";
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.Path())) ++entries;
    if (entries != (present_ ? 1 : 0)) return testing::AssertionFailure() << "new files beside " << path_;
    return testing::AssertionSuccess();
  }

 private:
  static std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
  }
  bool present_;
  ScratchDir dir_{"gorvik-outside"};
  std::filesystem::path path_;
};

// How a name in the directory under test is made to lead to the outside file.
enum class Plant { Symlink, DanglingSymlink, HardLink };

inline const char* PlantName(Plant plant) {
  switch (plant) {
    case Plant::Symlink: return "a symbolic link to a file outside";
    case Plant::DanglingSymlink: return "a symbolic link to a name outside not there yet";
    case Plant::HardLink: return "a hard link to a file outside";
  }
  return "";
}

inline void PlantLink(Plant plant, const OutsideFile& outside, const std::filesystem::path& at) {
  if (plant == Plant::HardLink) {
    std::filesystem::create_hard_link(outside.Path(), at);
  } else {
    std::filesystem::create_symlink(outside.Path(), at);
  }
}

inline bool IsPlainFile(const std::filesystem::path& path) {
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
}

}  // namespace testsupport
