#pragma once
// GWCFG in-process on the fake PC, in a scratch directory holding VORN's directory and GWCFG's
// own side by side.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace installertest {

using testsupport::FakeKeyboard;

using testsupport::ReadFile;
using testsupport::WriteFile;

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.Path();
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
  testsupport::ScratchDir scratch_{"gwcfg-test"};
  std::filesystem::path root, vorn, home, oldCwd;
};

}  // namespace installertest
