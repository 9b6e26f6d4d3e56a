#pragma once
// GWCFG in-process: a test clock, a scripted keyboard, a scratch directory with VORN's
// directory and GWCFG's own side by side.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "installer/installer.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"

namespace installertest {

class TestClock : public platform::Clock {
 public:
  platform::DosTime Now() override {
    int64_t h = (ms / 10) % 8640000;
    return {static_cast<int>(h / 360000), static_cast<int>(h / 6000 % 60), static_cast<int>(h / 100 % 60),
            static_cast<int>(h % 100)};
  }
  void Idle(int maxMs) override { ms += maxMs < 1 ? 1 : maxMs; }
  void Sleep(int delayMs) override { ms += delayMs < 1 ? 1 : delayMs; }
  int64_t ms = 12LL * 3600 * 1000;
};

// Keys as the PC gives them; when they run out the program ends with code 99.
class TestKeyboard : public platform::Keyboard {
 public:
  static constexpr int kOutOfKeys = 99;
  bool KeyPressed() override { return !keys.empty(); }
  uint8_t ReadKey() override {
    if (keys.empty()) platform::EndProgram(kOutOfKeys);
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  void Type(std::string_view text) {
    for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  }
  void Extended(uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }
  std::deque<uint8_t> keys;
};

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
    platform::Pc& pc = platform::ThePc();
    pc.screen = platform::TextScreen();
    pc.clock = &clock;
    pc.keyboard = &keyboard;
    pc.view = nullptr;
    pc.programPath = (home / "GWCFG.EXE").string();
    pc.args.clear();
    keyboard.keys.clear();
    platform::ResetProgramEnd();
    screen::ResetInterpreters();
    installer::ResetInstaller();
  }

  int RunGwcfg(std::string_view keys) {
    ResetPc();
    keyboard.Type(keys);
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

  TestClock clock;
  TestKeyboard keyboard;
  std::filesystem::path root, vorn, home, oldCwd;
};

}  // namespace installertest
