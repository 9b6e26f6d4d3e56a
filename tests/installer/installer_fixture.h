#pragma once
// GWCFG in-process on the fake PC, in a scratch directory holding VORN's directory and GWCFG's
// own side by side.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "installer/installer.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "tests/support/fakes.h"

namespace installertest {

using testsupport::FakeKeyboard;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gwcfg-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    vorn = root / "vorn";
    home = root / "gorvik";
    std::filesystem::create_directories(vorn);
    std::filesystem::create_directories(home);
    WriteFile(vorn / "VORN.EXE", "MZ");
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(home);
    setenv("GORVIK_DRIVE_C", root.c_str(), 1);
    ResetPc();
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd);
    unsetenv("GORVIK_DRIVE_C");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // A fresh start of GWCFG from home, as the sysop types GWCFG there.
  void ResetPc() {
    testsupport::FakePc pc = testsupport::InstallFakePc();
    keyboardInUse = &pc.keyboard;
    platform::ThePc().programPath = (home / "GWCFG.EXE").string();
    screen::ResetInterpreters();
    installer::ResetInstaller();
  }

  int RunGwcfg(std::string_view keys) {
    ResetPc();
    keyboard().Type(keys);
    return platform::RunProgram(installer::RunInstaller);
  }

  // Runs body as a program of its own (so that running out of keys ends it).
  int Run(const std::function<void()>& body) { return platform::RunProgram(body); }

  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= platform::TextScreen::kRows; ++row)
      text += platform::Screen().RowText(row) + "\n";
    return text;
  }
  bool ShowsText(std::string_view needle) const { return ScreenText().find(needle) != std::string::npos; }
  std::string Row(int row) const {
    std::string text = platform::Screen().RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  FakeKeyboard& keyboard() { return *keyboardInUse; }

  FakeKeyboard* keyboardInUse = nullptr;
  std::filesystem::path root, vorn, home, oldCwd;
};

}  // namespace installertest
