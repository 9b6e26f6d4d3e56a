#include "platform/dos/dos_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace dos = platform::dos;
namespace fs = std::filesystem;

namespace {

// A fresh directory that is the current one while a test runs.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path().string();
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(oldCwd_); }
  static void Put(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const std::string& path) { return testsupport::ReadFile(path); }
  static std::set<std::string> Listing() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename());
    return names;
  }
  testsupport::ScratchDir scratch_{"dosfiles"};
  std::string dir_;
  fs::path oldCwd_;
};

// The modes in the order of the sharing table: compatibility, deny all, deny write, deny read,
// deny none, each with read, write and read/write access.
constexpr uint8_t kModes[15] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21,
                                0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42};

// Row: the mode held; column: the mode asked. Y = the second open is let in.
constexpr const char* kSharingTable[15] = {
    //  C   DA  DW  DR  DN
    "YYY NNN NNN NNN YYY",  // compatibility, read
    "YYY NNN NNN NNN YYY",  // compatibility, write
    "YYY NNN NNN NNN YYY",  // compatibility, read/write
    "NNN NNN NNN NNN NNN",  // deny all, read
    "NNN NNN NNN NNN NNN",  // deny all, write
    "NNN NNN NNN NNN NNN",  // deny all, read/write
    "NNN NNN YNN NNN YNN",  // deny write, read
    "NNN NNN NNN YNN YNN",  // deny write, write
    "NNN NNN NNN NNN YNN",  // deny write, read/write
    "NNN NNN NYN NNN NYN",  // deny read, read
    "NNN NNN NNN NYN NYN",  // deny read, write
    "NNN NNN NNN NNN NYN",  // deny read, read/write
    "YYY NNN YYY NNN YYY",  // deny none, read
    "YYY NNN NNN YYY YYY",  // deny none, write
    "YYY NNN NNN NNN YYY",  // deny none, read/write
};

bool TableAllows(int held, int asked) {
  char cell = kSharingTable[held][asked + asked / 3];
  return cell == 'Y';
}

TEST(SharingAllows, FollowsTheTable) {
  for (int held = 0; held < 15; ++held) {
    for (int asked = 0; asked < 15; ++asked) {
      SCOPED_TRACE(testing::Message()
                   << "held 0x" << std::hex << int(kModes[held]) << " asked 0x" << int(kModes[asked]));
      EXPECT_EQ(dos::SharingAllows(kModes[held], kModes[asked]), TableAllows(held, asked));
    }
  }
}

TEST(SharingAllows, InvalidModesAllowNothing) {
  for (uint8_t bad : {uint8_t{0x03}, uint8_t{0x08}, uint8_t{0x50}, uint8_t{0x70}}) {
    SCOPED_TRACE(int(bad));
    EXPECT_FALSE(dos::SharingAllows(bad, 0x40));
    EXPECT_FALSE(dos::SharingAllows(0x40, bad));
  }
}

TEST_F(DosFilesTest, SecondOpenFollowsTheTable) {
  Put("SHARED.DAT", "data");
  for (int held = 0; held < 15; ++held) {
    for (int asked = 0; asked < 15; ++asked) {
      SCOPED_TRACE(testing::Message()
                   << "held 0x" << std::hex << int(kModes[held]) << " asked 0x" << int(kModes[asked]));
      dos::File first, second;
      ASSERT_EQ(first.Open("SHARED.DAT", kModes[held]), dos::kOk);
      EXPECT_EQ(second.Open("shared.dat", kModes[asked]),
                TableAllows(held, asked) ? dos::kOk : dos::kAccessDenied);
    }
  }
}

TEST_F(DosFilesTest, ClosingLetsTheNextOpenIn) {
  Put("SHARED.DAT", "data");
  dos::File first, second, third;
  ASSERT_EQ(first.Open("SHARED.DAT", dos::kAccessRead | dos::kShareDenyWrite), dos::kOk);
  ASSERT_EQ(second.Open("SHARED.DAT", dos::kAccessRead | dos::kShareDenyWrite), dos::kOk);
  EXPECT_EQ(third.Open("SHARED.DAT", dos::kAccessWrite | dos::kShareDenyNone), dos::kAccessDenied);
  EXPECT_EQ(first.Close(), dos::kOk);
  EXPECT_EQ(third.Open("SHARED.DAT", dos::kAccessWrite | dos::kShareDenyNone), dos::kAccessDenied);
  EXPECT_EQ(second.Close(), dos::kOk);
  EXPECT_EQ(third.Open("SHARED.DAT", dos::kAccessWrite | dos::kShareDenyNone), dos::kOk);
}

TEST_F(DosFilesTest, AnotherProcessIsDenied) {
  Put("PLAYER.DAT", "record");
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dos::File held;
    char status = held.Open("player.dat", dos::kAccessWrite | dos::kShareDenyAll) == dos::kOk ? 'o' : 'e';
    char go;
    if (write(toParent[1], &status, 1) != 1 || read(toChild[0], &go, 1) != 1) _exit(2);
    status = held.Close() == dos::kOk ? 'c' : 'e';
    if (write(toParent[1], &status, 1) != 1) _exit(2);
    _exit(0);
  }
  char status = 0;
  ASSERT_EQ(read(toParent[0], &status, 1), 1);
  ASSERT_EQ(status, 'o');
  dos::File mine;
  EXPECT_EQ(mine.Open("PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone), dos::kAccessDenied);
  EXPECT_EQ(mine.Create("PLAYER.DAT"), dos::kAccessDenied);
  EXPECT_EQ(Get("PLAYER.DAT"), "record");  // the refused create cut nothing
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  ASSERT_EQ(read(toParent[0], &status, 1), 1);
  EXPECT_EQ(status, 'c');
  EXPECT_EQ(mine.Open("PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone), dos::kOk);
  int childStatus = 0;
  waitpid(child, &childStatus, 0);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// Two processes opening at the same moment in modes that refuse each other: one gets in and
// the other is refused, never both refused (as when each saw the other's marks half set).
TEST_F(DosFilesTest, OpensAtOnceLetOneIn) {
  constexpr int kRounds = 5000;
  Put("PLAYER.DAT", "record");
  struct Shared {
    std::atomic<int> arrived{0};
    char outcome[2][kRounds];
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared;
  // Each round both wait until the other has come, open, wait again, and close.
  auto play = [shared](int side, uint8_t mode) {
    for (int round = 0; round < kRounds; ++round) {
      shared->arrived.fetch_add(1);
      while (shared->arrived.load() < 4 * round + 2) sched_yield();
      dos::File file;
      shared->outcome[side][round] = file.Open("PLAYER.DAT", mode) == dos::kOk ? 'o' : 'r';
      shared->arrived.fetch_add(1);
      while (shared->arrived.load() < 4 * round + 4) sched_yield();
    }
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    play(1, dos::kAccessRead | dos::kShareDenyNone);
    _exit(0);
  }
  play(0, dos::kAccessWrite | dos::kShareDenyAll);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  int bothIn = 0, bothRefused = 0;
  for (int round = 0; round < kRounds; ++round) {
    bothIn += shared->outcome[0][round] == 'o' && shared->outcome[1][round] == 'o';
    bothRefused += shared->outcome[0][round] == 'r' && shared->outcome[1][round] == 'r';
  }
  EXPECT_EQ(bothIn, 0);
  EXPECT_EQ(bothRefused, 0);
  munmap(memory, sizeof(Shared));
}

TEST(DosErrorFromErrno, MapsTheSystemErrors) {
  struct Case {
    const char* name;
    int err;
    int expected;
  };
  const Case cases[] = {
      {"no entry", ENOENT, dos::kFileNotFound},
      {"not a directory", ENOTDIR, dos::kPathNotFound},
      {"name too long", ENAMETOOLONG, dos::kPathNotFound},
      {"permission", EACCES, dos::kAccessDenied},
      {"not permitted", EPERM, dos::kAccessDenied},
      {"read-only disk", EROFS, dos::kAccessDenied},
      {"a directory", EISDIR, dos::kAccessDenied},
      {"process files", EMFILE, dos::kTooManyOpenFiles},
      {"system files", ENFILE, dos::kTooManyOpenFiles},
      {"disk full", ENOSPC, dos::kDiskFull},
      {"quota", EDQUOT, dos::kDiskFull},
      {"exists", EEXIST, dos::kFileExists},
      {"bad descriptor", EBADF, dos::kInvalidHandle},
      {"other disk", EXDEV, dos::kNotSameDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::DosErrorFromErrno(c.err), c.expected);
  }
}

TEST_F(DosFilesTest, OpenAnswersDosErrors) {
  Put("here/FILE.DAT", "x");
  unsetenv("GORVIK_DRIVE_Q");
  struct Case {
    const char* name;
    const char* path;
    uint8_t mode;
    int expected;
  };
  const Case cases[] = {
      {"missing file", "here\\NONE.DAT", dos::kAccessRead, dos::kFileNotFound},
      {"missing directory", "gone\\FILE.DAT", dos::kAccessRead, dos::kPathNotFound},
      {"file used as directory", "here\\FILE.DAT\\X", dos::kAccessRead, dos::kPathNotFound},
      {"unmapped drive", "Q:\\FILE.DAT", dos::kAccessRead, dos::kPathNotFound},
      {"a directory", "HERE", dos::kAccessRead, dos::kAccessDenied},
      {"bad access", "here\\FILE.DAT", 0x03, dos::kInvalidAccess},
      {"bad sharing", "here\\FILE.DAT", 0x50, dos::kInvalidAccess},
      {"present", "HERE\\file.dat", dos::kAccessRead | dos::kShareDenyNone, dos::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::File file;
    EXPECT_EQ(file.Open(c.path, c.mode), c.expected);
    EXPECT_EQ(file.IsOpen(), c.expected == dos::kOk);
  }
  dos::File file;
  EXPECT_EQ(file.Create("Q:\\NEW.DAT"), dos::kPathNotFound);
  EXPECT_EQ(file.Create("gone\\NEW.DAT"), dos::kPathNotFound);
  EXPECT_EQ(file.CreateNew("here\\file.dat"), dos::kFileExists);
}

TEST_F(DosFilesTest, AccessIsKeptAsAsked) {
  Put("DATA.DAT", "abcdef");
  dos::File reader, writer;
  ASSERT_EQ(reader.Open("DATA.DAT", dos::kAccessRead | dos::kShareDenyNone), dos::kOk);
  EXPECT_EQ(reader.Write("x", 1), dos::kAccessDenied);
  EXPECT_EQ(reader.Truncate(0), dos::kAccessDenied);
  ASSERT_EQ(writer.Open("DATA.DAT", dos::kAccessWrite | dos::kShareDenyNone), dos::kOk);
  char buffer[8];
  size_t got = 99;
  EXPECT_EQ(writer.Read(buffer, sizeof buffer, &got), dos::kAccessDenied);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(writer.Seek(2), dos::kOk);
  ASSERT_EQ(writer.Write("XY", 2), dos::kOk);
  ASSERT_EQ(reader.Read(buffer, sizeof buffer, &got), dos::kOk);
  EXPECT_EQ(std::string(buffer, got), "abXYef");
  int64_t size = 0;
  ASSERT_EQ(writer.Size(&size), dos::kOk);
  EXPECT_EQ(size, 6);
}

TEST_F(DosFilesTest, CreateCutsAnExistingFile) {
  Put("LOCK.DAX", "old");
  dos::File file;
  ASSERT_EQ(file.Create("lock.dax"), dos::kOk);
  ASSERT_EQ(file.Close(), dos::kOk);
  EXPECT_EQ(Get("LOCK.DAX"), "");
  EXPECT_EQ(Listing(), std::set<std::string>{"LOCK.DAX"});
  EXPECT_EQ(file.Close(), dos::kInvalidHandle);
}

TEST_F(DosFilesTest, EraseAndRename) {
  Put("TRIM.001", "new");
  Put("WALL.DAT", "old");
  fs::create_directory("SUB");
  EXPECT_EQ(dos::Rename("trim.001", "wall.dat"), dos::kOk);
  EXPECT_EQ(Listing(), (std::set<std::string>{"SUB", "WALL.DAT"}));
  EXPECT_EQ(Get("WALL.DAT"), "new");
  EXPECT_EQ(dos::Rename("trim.001", "wall.dat"), dos::kFileNotFound);
  EXPECT_EQ(dos::Rename("wall.dat", "gone\\wall.dat"), dos::kPathNotFound);
  EXPECT_EQ(dos::Erase("sub"), dos::kAccessDenied);
  EXPECT_EQ(dos::Erase("Wall.Dat"), dos::kOk);
  EXPECT_EQ(dos::Erase("Wall.Dat"), dos::kFileNotFound);
  EXPECT_EQ(dos::Erase("gone\\Wall.Dat"), dos::kPathNotFound);
  EXPECT_EQ(Listing(), std::set<std::string>{"SUB"});
}

TEST_F(DosFilesTest, HostPathMatchesWithoutCase) {
  Put("TIME.DAT", "");
  Put("srv/vorn/Player.dat", "");
  Put("a.txt", "");
  Put("A.TXT", "");
  Put("b.txt", "");
  Put("B.Txt", "");
  Put("c.Txt", "");
  Put("C.txt", "");
  struct Case {
    const char* name;
    const char* dosName;
    const char* expected;
  };
  const Case cases[] = {
      {"other case", "time.dat", "TIME.DAT"},
      {"exact", "TIME.DAT", "TIME.DAT"},
      {"backslashes", "SRV\\VORN\\player.DAT", "srv/vorn/Player.dat"},
      {"trailing separator", "SRV\\VORN\\", "srv/vorn/"},
      {"dot components", ".\\srv\\..\\time.dat", "./srv/../TIME.DAT"},
      {"new file keeps its spelling", "SRV\\New.Txt", "srv/New.Txt"},
      {"below a missing directory", "Gone\\Sub\\time.dat", "Gone/Sub/time.dat"},
      // Of names that differ only in case, every spelling finds the same one: in capitals,
      // else in lower case, else the first in byte order.
      {"capitals, not the exact spelling", "a.txt", "A.TXT"},
      {"capitals, as spelled", "A.TXT", "A.TXT"},
      {"capitals, from a mixed spelling", "a.TXT", "A.TXT"},
      {"lower case before a mixed one", "B.TXT", "b.txt"},
      {"lower case, as spelled", "b.txt", "b.txt"},
      {"the first in byte order of mixed ones", "c.txt", "C.txt"},
      {"the same from another spelling", "C.TXT", "C.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::HostPath(c.dosName), c.expected);
  }
  std::string upper = dir_ + "/SRV/VORN/";
  EXPECT_EQ(dos::HostPath(upper), dir_ + "/srv/vorn/");
  dos::File file;
  EXPECT_EQ(file.Open("srv\\vorn\\PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone), dos::kOk);
}

// A name opened before is opened again at the spelling found then only while that is still the
// one the capitals-first rule picks: another node or VORN may make, rename or remove a
// spelling between two opens.
TEST_F(DosFilesTest, ASecondOpenFindsTheSpellingThatWinsNow) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> before;  // spelling, bytes
    std::function<void()> meanwhile;
    const char* expected;  // what the second open reads; null: not found
  };
  auto put = [](const char* path, const char* bytes) { return [=] { Put(path, bytes); }; };
  auto move = [](const char* from, const char* to) { return [=] { fs::rename(from, to); }; };
  const Case cases[] = {
      {"lower case, then capitals beside it", {{"wall.dat", "lower"}}, put("WALL.DAT", "upper"), "upper"},
      {"capitals, then lower case beside them", {{"WALL.DAT", "upper"}}, put("wall.dat", "lower"), "upper"},
      {"lower case renamed to capitals", {{"wall.dat", "moved"}}, move("wall.dat", "WALL.DAT"), "moved"},
      {"capitals renamed to lower case", {{"WALL.DAT", "moved"}}, move("WALL.DAT", "wall.dat"), "moved"},
      {"renamed to a mixed spelling", {{"wall.dat", "moved"}}, move("wall.dat", "Wall.Dat"), "moved"},
      {"capitals removed, lower case left",
       {{"WALL.DAT", "upper"}, {"wall.dat", "lower"}},
       [] { fs::remove("WALL.DAT"); },
       "lower"},
      {"replaced by a rename over it",
       {{"wall.dat", "old"}, {"trim.001", "new"}},
       move("trim.001", "wall.dat"),
       "new"},
      {"removed", {{"wall.dat", "lower"}}, [] { fs::remove("wall.dat"); }, nullptr},
  };
  auto read = [](std::string* bytes) {
    dos::File file;
    if (int err = file.Open("wall.dat", dos::kAccessRead | dos::kShareDenyNone)) return err;
    char buffer[64];
    size_t got = 0;
    int err = file.Read(buffer, sizeof buffer, &got);
    bytes->assign(buffer, got);
    file.Close();
    return err;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(dir_) / ("case" + std::to_string(n++));
    fs::create_directory(dir);
    fs::current_path(dir);
    for (const auto& [path, bytes] : c.before) Put(path, bytes);
    std::string bytes;
    ASSERT_EQ(read(&bytes), dos::kOk);
    c.meanwhile();
    if (c.expected == nullptr) {
      EXPECT_EQ(read(&bytes), dos::kFileNotFound);
    } else {
      ASSERT_EQ(read(&bytes), dos::kOk);
      EXPECT_EQ(bytes, c.expected);
    }
    fs::current_path(dir_);
  }
}

TEST_F(DosFilesTest, DriveLettersMapThroughTheEnvironment) {
  Put("drive/Vorn/TIME.DAT", "40");
  setenv("GORVIK_DRIVE_D", (dir_ + "/drive/").c_str(), 1);
  unsetenv("GORVIK_DRIVE_Q");
  struct Case {
    const char* name;
    const char* dosName;
    std::string expected;
  };
  const Case cases[] = {
      {"from the root", "D:\\VORN\\time.dat", dir_ + "/drive/Vorn/TIME.DAT"},
      {"lower-case letter", "d:\\vorn\\", dir_ + "/drive/Vorn/"},
      {"drive alone", "D:", dir_ + "/drive/"},
      {"no separator after the letter", "D:vorn", dir_ + "/drive/Vorn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::HostPath(c.dosName), c.expected);
  }
  dos::File file;
  EXPECT_EQ(file.Open("D:\\VORN\\TIME.DAT", dos::kAccessRead), dos::kOk);
  EXPECT_EQ(dos::Erase("q:\\vorn\\time.dat"), dos::kPathNotFound);
  unsetenv("GORVIK_DRIVE_D");
}

TEST_F(DosFilesTest, TextReaderLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"empty lines", "a\r\n\r\nb\n\nc", {"a", "", "b", "", "c"}},
      {"Ctrl-Z inside a line", "one\r\ntwo\x1Athree\r\n", {"one", "two"}},
      {"Ctrl-Z at a line start", "one\r\n\x1Amore\r\n", {"one"}},
      {"empty file", "", {}},
      {"long line cut", std::string(300, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"255 characters kept", std::string(255, 'y') + "\nz", {std::string(255, 'y'), "z"}},
      {"CR LF across a read", std::string(4095, 'y') + "\r\nz", {std::string(255, 'y'), "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("TEXT.TXT", c.bytes);
    dos::TextReader reader;
    ASSERT_EQ(reader.Open("text.txt"), dos::kOk);
    std::vector<std::string> lines;
    while (!reader.Eof()) {
      std::string line;
      ASSERT_EQ(reader.ReadLine(&line), dos::kOk);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.expected);
    std::string line = "left";
    EXPECT_EQ(reader.ReadLine(&line), dos::kOk);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.Close(), dos::kOk);
  }
}

TEST_F(DosFilesTest, TextReaderCharacters) {
  Put("TEXT.TXT",
      "a\r\nb\x1A"
      "c");
  dos::TextReader reader;
  ASSERT_EQ(reader.Open("TEXT.TXT"), dos::kOk);
  std::string seen;
  uint8_t ch = 0;
  bool eof = false;
  while (reader.ReadChar(&ch, &eof) == dos::kOk && !eof) seen += static_cast<char>(ch);
  EXPECT_EQ(seen, "a\r\nb");
  EXPECT_EQ(ch, 0x1A);
  dos::TextReader missing;
  EXPECT_EQ(missing.Open("NONE.TXT"), dos::kFileNotFound);
}

TEST_F(DosFilesTest, AppendTextCutsAtTheEndMark) {
  struct Case {
    const char* name;
    std::string before;
    std::string expected;
  };
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"mark at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"first of several marks", "old\x1A\x1A\x1A", "oldnew\r\n"},
      {"empty file", "", "new\r\n"},
      {"mark first of the last 128", std::string(10, 'b') + "\x1A" + std::string(127, 'c'),
       std::string(10, 'b') + "new\r\n"},
      {"mark before the last 128 stays", "\x1A" + std::string(128, 'a'),
       "\x1A" + std::string(128, 'a') + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("LOGNOW.TXT", c.before);
    EXPECT_EQ(dos::AppendText("lognow.txt", "new\r\n"), dos::kOk);
    EXPECT_EQ(Get("LOGNOW.TXT"), c.expected);
  }
  EXPECT_EQ(dos::AppendText("wall.dat", "new\r\n"), dos::kFileNotFound);
  EXPECT_EQ(Listing(), std::set<std::string>{"LOGNOW.TXT"});
}

// Lines appended to a file whose last line lacks its line end (a sysop's editor may leave it
// so) must not join that line.
TEST_F(DosFilesTest, AppendLinesNeverJoinAnOpenLastLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string expected;
  };
  const Case cases[] = {
      {"last line ended", "old\r\n", "old\r\nnew\r\n"},
      {"last line open", "old", "old\r\nnew\r\n"},
      {"ended by a CR alone", "old\r", "old\rnew\r\n"},
      {"ended by an LF alone", "old\n", "old\nnew\r\n"},
      {"open before the end mark", "old\x1A", "old\r\nnew\r\n"},
      {"empty file", "", "new\r\n"},
      {"only an end mark", "\x1A", "new\r\n"},
      {"long open last line", std::string(300, 'a'), std::string(300, 'a') + "\r\nnew\r\n"},
      {"an end mark with ended lines behind it", "old\r\n\x1Aleft\r\n", "old\r\nnew\r\n"},
      {"an end mark before the last 128 stays", "\x1A" + std::string(126, 'a') + "\r\n",
       "\x1A" + std::string(126, 'a') + "\r\nnew\r\n"},
      {"open line before an end mark 128 from the end",
       std::string(200, 'a') + "\x1A" + std::string(127, 'z'), std::string(200, 'a') + "\r\nnew\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("wall.dat", c.before);
    EXPECT_EQ(dos::AppendLines("WALL.DAT", "new\r\n"), dos::kOk);
    EXPECT_EQ(Get("wall.dat"), c.expected);
  }
  EXPECT_EQ(dos::AppendLines("LOGNOW.TXT", "new\r\n"), dos::kFileNotFound);
}

// Nodes appending whole lines at once, each append two lines long enough that most cross a page
// of the file: another node's tail look may meet a write the disk shows only in part, and must
// not take its open line for one left without its end.
TEST_F(DosFilesTest, AppendLinesAtOnceKeepEveryLineWhole) {
  constexpr int kWriters = 4;
  constexpr int kAppends = 150;
  Put("LOGNOW.TXT", "");
  auto text = [](int writer, int n) {
    const std::string mark = std::to_string(writer) + "." + std::to_string(n);
    return mark + std::string(700, 'a' + writer) + "\r\n" + mark + std::string(900, 'k') + "\r\n";
  };
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int n = 0; n < kAppends; ++n)
        if (dos::AppendLines("LOGNOW.TXT", text(w, n)) != dos::kOk) _exit(1);
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every append whole, in its writer's order, and nothing else.
  const std::string after = Get("LOGNOW.TXT");
  std::vector<int> next(kWriters, 0);
  size_t at = 0;
  while (at < after.size()) {
    const int w = after[at] - '0';
    ASSERT_TRUE(w >= 0 && w < kWriters) << "at byte " << at;
    const std::string expected = text(w, next[w]);
    ASSERT_EQ(after.compare(at, expected.size(), expected), 0) << "at byte " << at;
    at += expected.size();
    ++next[w];
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kAppends);
}

TEST_F(DosFilesTest, AppendTextRespectsSharing) {
  Put("LOGNOW.TXT", "old\r\n");
  dos::File held;
  ASSERT_EQ(held.Open("LOGNOW.TXT", dos::kAccessRead | dos::kShareDenyWrite), dos::kOk);
  EXPECT_EQ(dos::AppendText("LOGNOW.TXT", "new\r\n"), dos::kAccessDenied);
  EXPECT_EQ(Get("LOGNOW.TXT"), "old\r\n");
}

TEST_F(DosFilesTest, ReplaceFileSwapsTheWholeFile) {
  Put("BAR.TXT", "old contents that are longer");
  dos::TextReader reader;
  ASSERT_EQ(reader.Open("BAR.TXT"), dos::kOk);
  EXPECT_EQ(dos::ReplaceFile("bar.txt", "new\r\n"), dos::kOk);
  EXPECT_EQ(Get("BAR.TXT"), "new\r\n");
  EXPECT_EQ(Listing(), std::set<std::string>{"BAR.TXT"});
  std::string line;
  ASSERT_EQ(reader.ReadLine(&line), dos::kOk);
  EXPECT_EQ(line, "old contents that are longer");  // an open reader keeps what it opened

  EXPECT_EQ(dos::ReplaceFile("3RDPARTY.DAT", "entry\r\n"), dos::kOk);
  EXPECT_EQ(Get("3RDPARTY.DAT"), "entry\r\n");
  EXPECT_EQ(dos::ReplaceFile("gone\\3RDPARTY.DAT", "x"), dos::kPathNotFound);
  EXPECT_EQ(Listing(), (std::set<std::string>{"3RDPARTY.DAT", "BAR.TXT"}));
}

// Made new whatever is at the name: a leftover is taken away, what cannot be taken away is
// left alone and the file goes beside it under a name nobody can guess. A scratch file is
// the same, but only its own spellings are looked for.
TEST_F(DosFilesTest, CreateFreshNeverOpensWhatIsAtTheName) {
  using Maker = int (dos::File::*)(std::string_view, std::string*);
  for (Maker make : {&dos::File::CreateFresh, &dos::File::CreateScratch}) {
    const bool scratch = make == &dos::File::CreateScratch;
    SCOPED_TRACE(scratch ? "CreateScratch" : "CreateFresh");
    struct Case {
      const char* name;
      std::function<void()> arrange;
      bool sameName;
    };
    const Case cases[] = {
        {"nothing there", [] {}, true},
        {"a leftover file", [] { Put("trim.001", "left by a crash"); }, true},
        {"a link to a file that is not there",
         [] { fs::create_symlink("/nonexistent/elsewhere", "trim.001"); }, true},
        {"a directory", [] { fs::create_directory("trim.001"); }, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.arrange();
      dos::File file;
      std::string made;
      ASSERT_EQ((file.*make)("trim.001", &made), dos::kOk);
      ASSERT_EQ(file.Write("new", 3), dos::kOk);
      ASSERT_EQ(file.Close(), dos::kOk);
      EXPECT_EQ(Get(made), "new");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(made)));
      if (c.sameName) {
        EXPECT_EQ(made, "trim.001");
      } else {
        EXPECT_EQ(made.size(), std::string("trim.001.").size() + 16) << made;
        EXPECT_EQ(made.rfind("trim.001.", 0), 0u) << made;
        EXPECT_TRUE(fs::is_directory("trim.001"));
      }
      // Two in a row never share a name.
      dos::File second;
      std::string madeSecond;
      ASSERT_EQ((second.*make)("trim.001", &madeSecond), dos::kOk);
      EXPECT_EQ(c.sameName, madeSecond == made);
      fs::remove_all("trim.001");
      fs::remove(made);
      fs::remove(madeSecond);
    }
    // Another spelling: the same name to every open, but no scratch file of ours.
    Put("Trim.001", "left by another program");
    dos::File file;
    std::string made;
    ASSERT_EQ((file.*make)("trim.001", &made), dos::kOk);
    ASSERT_EQ(file.Close(), dos::kOk);
    EXPECT_EQ(made, scratch ? "trim.001" : "Trim.001");
    EXPECT_EQ(Listing(), scratch ? (std::set<std::string>{"Trim.001", "trim.001"})
                                 : (std::set<std::string>{"Trim.001"}));
    fs::remove("Trim.001");
    fs::remove("trim.001");
  }
}

TEST_F(DosFilesTest, ReplaceFileNeitherTakesAwayNorWritesWhatIsAtItsCopysName) {
  const std::string copy = "GORVIK.DAT.new" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a file", [&] { Put(copy, "another machine's copy"); }},
      {"a directory", [&] { fs::create_directory(copy); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("GORVIK.DAT", "old");
    fs::permissions("GORVIK.DAT", fs::perms(0604));
    c.arrange();
    const bool wasFile = fs::is_regular_file(copy);
    EXPECT_EQ(dos::ReplaceFile("GORVIK.DAT", "new"), dos::kOk);
    EXPECT_EQ(Get("GORVIK.DAT"), "new");
    EXPECT_EQ(fs::status("GORVIK.DAT").permissions(), fs::perms(0604));
    if (wasFile) {
      EXPECT_EQ(Get(copy), "another machine's copy");
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{"GORVIK.DAT", copy}));
    fs::remove_all(copy);
  }
  // A link at the target itself is replaced by the file, never followed.
  fs::remove("GORVIK.DAT");
  fs::create_symlink("/nonexistent/ledger", "GORVIK.DAT");
  EXPECT_EQ(dos::ReplaceFile("GORVIK.DAT", "new"), dos::kOk);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("GORVIK.DAT")));
  EXPECT_EQ(Get("GORVIK.DAT"), "new");
}

}  // namespace

namespace {

double MsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Another process that holds something for holdMs of real time, then lets go; the time it let
// go comes back through the pipe.
class Holder {
 public:
  template <typename Hold>
  Holder(int holdMs, Hold hold) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(released_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      auto let = hold();
      (void)!write(ready[1], "h", 1);
      usleep(static_cast<useconds_t>(holdMs) * 1000);
      auto at = std::chrono::steady_clock::now();
      let();
      (void)!write(released_[1], &at, sizeof at);
      _exit(0);
    }
    close(ready[1]);
    char h = 0;
    held_ = read(ready[0], &h, 1) == 1;
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    close(released_[0]);
    close(released_[1]);
  }
  bool Held() const { return held_; }
  std::chrono::steady_clock::time_point ReleasedAt() {
    std::chrono::steady_clock::time_point at{};
    (void)!read(released_[0], &at, sizeof at);
    return at;
  }

 private:
  pid_t pid_ = -1;
  int released_[2] = {-1, -1};
  bool held_ = false;
};

// In a holder: another node's turn at the wall, alone or shared, and its release.
std::function<std::function<void()>()> OtherNodesTurn(bool shared) {
  return [shared] {
    auto other = std::make_shared<dos::Turn>();
    other->Open("wall.lck");
    shared ? other->TakeShared(0) : other->Take(0);
    return std::function<void()>([other] { other->Release(); });
  };
}

// Waits at most 5 s for our turn, alone or shared.
std::function<void()> WaitForTurn(std::shared_ptr<dos::Turn> turn, bool shared) {
  return [turn, shared] {
    ASSERT_EQ(turn->Open("wall.lck"), dos::kOk);
    EXPECT_TRUE(shared ? turn->TakeShared(5000) : turn->Take(5000));
  };
}

// Once the other node has let go, the turn is ours alone (a share of it becomes that at once).
std::function<bool()> TurnIsOurs(std::shared_ptr<dos::Turn> turn) {
  return [turn] {
    bool mine = turn->Take(0);
    turn->Release();
    return mine;
  };
}

}  // namespace

// Each wait blocks on the other process's hold itself: it goes on within milliseconds of the
// holder letting go, long before its longest wait, and never ends early while the hold lasts.
TEST_F(DosFilesTest, WaitsWakeWhenTheHolderLetsGo) {
  struct Case {
    const char* name;
    std::function<std::function<void()>()> hold;  // in the holder: take, and give back the release
    std::function<void()> wait;                   // waits at most 5 s
    std::function<bool()> free;                   // what the waiter finds afterwards
  };
  Put("PLAYER.DAT", std::string(236, 'x'));
  auto turn = std::make_shared<dos::Turn>();
  const Case cases[] = {
      {"a deny-all open of a shared file",
       [] {
         auto file = std::make_shared<dos::File>();
         file->Open("PLAYER.DAT", dos::kAccessWrite | dos::kShareDenyAll);
         return std::function<void()>([file] { file->Close(); });
       },
       [] { dos::AwaitSharing("PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone, 5000); },
       [] {
         dos::File file;
         return file.Open("PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone) == dos::kOk;
       }},
      {"a lock file of a live node",
       [] {
         auto lock = std::make_shared<dos::LockFile>();
         lock->Create("GORVIK.DAX");
         return std::function<void()>([lock] { lock->Remove(); });
       },
       [] { dos::LockFileLook("GORVIK.DAX").AwaitRelease(5000); },
       [] { return dos::ProbeLockFile("GORVIK.DAX") == dos::LockFileState::Absent; }},
      {"the turn at the wall", OtherNodesTurn(false), WaitForTurn(turn, false), TurnIsOurs(turn)},
      {"a shared turn while another node has it alone", OtherNodesTurn(false), WaitForTurn(turn, true),
       TurnIsOurs(turn)},
      {"the turn alone while another node shares it", OtherNodesTurn(true), WaitForTurn(turn, false),
       TurnIsOurs(turn)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(300, c.hold);
    ASSERT_TRUE(holder.Held());
    const auto start = std::chrono::steady_clock::now();
    c.wait();
    const auto woke = std::chrono::steady_clock::now();
    const auto released = holder.ReleasedAt();
    EXPECT_GE(MsBetween(start, woke), 250);
    EXPECT_GE(MsBetween(released, woke), 0);
    EXPECT_LT(MsBetween(released, woke), 1000);  // not its longest wait: at once, on a busy machine too
    EXPECT_TRUE(c.free());
  }
}

// Shared turns go together; the turn alone waits for all of them, and a share becomes the
// turn alone, without letting go, once no other shares it.
TEST_F(DosFilesTest, SharedTurnsGoTogether) {
  Holder holder(300, OtherNodesTurn(true));
  ASSERT_TRUE(holder.Held());
  dos::Turn shared, alone;
  ASSERT_EQ(shared.Open("wall.lck"), dos::kOk);
  ASSERT_EQ(alone.Open("wall.lck"), dos::kOk);
  EXPECT_TRUE(shared.TakeShared(0));
  EXPECT_FALSE(alone.Take(0));
  EXPECT_FALSE(shared.Take(0));  // the other node shares it too
  EXPECT_FALSE(alone.Take(0));   // and our share stays
  EXPECT_TRUE(shared.Take(5000));
  EXPECT_FALSE(alone.TakeShared(0));
  shared.Release();
  EXPECT_TRUE(alone.Take(0));
}

// A lock file another program made in another spelling is the same lock: no second one is
// made beside it, and the name stays as that program left it.
TEST_F(DosFilesTest, LockFileOfAnotherSpellingIsTheLock) {
  for (const char* theirs : {"Gorvik.Dax", "gorvik.dax", "GORVIK.DAX"}) {
    SCOPED_TRACE(theirs);
    Put(theirs, "");
    dos::LockFile lock;
    EXPECT_EQ(lock.Create("GORVIK.DAX"), dos::kFileExists);
    // The look that follows finds theirs, listing the directory only when it must.
    EXPECT_EQ(lock.GaveWay(), std::string(theirs) == "Gorvik.Dax");
    EXPECT_EQ(dos::LockFileLook("GORVIK.DAX", lock.GaveWay()).State(), dos::LockFileState::Unheld);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{theirs});
    fs::remove(theirs);
  }
  dos::LockFile lock;
  EXPECT_EQ(lock.Create("Gorvik.Dax"), dos::kOk);
  EXPECT_TRUE(fs::exists("Gorvik.Dax"));
  lock.Remove();
  EXPECT_FALSE(fs::exists("Gorvik.Dax"));
}

// A lock file's name taken by something else is told apart from a lock file.
TEST_F(DosFilesTest, LockFileNamesInTheWay) {
  fs::create_directory("DIR.DAX");
  fs::create_symlink("nowhere", "LINK.DAX");
  Put("TARGET", "");
  fs::create_symlink("TARGET", "GOOD.DAX");
  Put("LEFT.DAX", "");
  EXPECT_EQ(dos::ProbeLockFile("DIR.DAX"), dos::LockFileState::InTheWay);
  EXPECT_EQ(dos::ProbeLockFile("LINK.DAX"), dos::LockFileState::InTheWay);
  EXPECT_EQ(dos::ProbeLockFile("GOOD.DAX"), dos::LockFileState::InTheWay);
  EXPECT_EQ(dos::ProbeLockFile("LEFT.DAX"), dos::LockFileState::Unheld);
  EXPECT_EQ(dos::ProbeLockFile("NONE.DAX"), dos::LockFileState::Absent);
  dos::LockFile lock;
  for (const char* name : {"DIR.DAX", "LINK.DAX", "GOOD.DAX", "LEFT.DAX"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lock.Create(name), dos::kFileExists);
  }
  EXPECT_FALSE(fs::exists("nowhere"));
  dos::BreakLockFile("LINK.DAX");
  dos::BreakLockFile("DIR.DAX");
  EXPECT_TRUE(fs::is_symlink("LINK.DAX"));
  EXPECT_TRUE(fs::is_directory("DIR.DAX"));
  dos::Turn turn;
  EXPECT_NE(turn.Open("DIR.DAX"), dos::kOk);
  EXPECT_NE(turn.Open("LINK.DAX"), dos::kOk);
  EXPECT_FALSE(fs::exists("nowhere"));
}

namespace {

ino_t InodeOf(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

nlink_t LinksOf(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 ? st.st_nlink : 0;
}

class LockFileSpareTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    dos::SetLockFileSpare(7);
  }
  void TearDown() override {
    dos::DropLockFileSpare();
    dos::SetLockFileSpare(0);
    DosFilesTest::TearDown();
  }
  const std::string spare = dos::LockFileSpareName(7);
};

// The node's spare is each lock file it makes in turn, and goes when the node ends.
TEST_F(LockFileSpareTest, EachLockFileIsTheSpareInTurn) {
  ino_t first = 0;
  for (const char* lock : {"TIME.DAX", "GORVIK.DAX", "TIME.DAX"}) {
    SCOPED_TRACE(lock);
    dos::LockFile made;
    ASSERT_EQ(made.Create(lock), dos::kOk);
    if (first == 0) first = InodeOf(spare);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(InodeOf(lock), first);
    EXPECT_EQ(dos::ProbeLockFile(lock), dos::LockFileState::Live);
    made.Remove();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(LinksOf(spare), 1u);
  }
  dos::DropLockFileSpare();
  EXPECT_EQ(Listing(), std::set<std::string>{});
}

// A lock file made while the spare is another lock file, or while a lock file left behind
// still leads to it, or where the spare's name holds something else, is a file of its own:
// the left one stays a lock nobody holds, and what was at the name is kept.
TEST_F(LockFileSpareTest, ALockFileIsMadeAfreshWhenTheSpareIsNotFree) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<dos::LockFile>&)> before;
    bool spareStays;  // once our lock files are gone and the node ends
  };
  const Case cases[] = {
      {"the spare is another lock file",
       [](std::unique_ptr<dos::LockFile>& other) {
         other = std::make_unique<dos::LockFile>();
         ASSERT_EQ(other->Create("GORVIK.DAX"), dos::kOk);
       },
       false},
      {"a lock file left behind leads to it",
       [](std::unique_ptr<dos::LockFile>&) {
         dos::LockFile left;
         ASSERT_EQ(left.Create("GORVIK.DAX"), dos::kOk);
       },
       true},
      {"its name holds a file with something in it",
       [this](std::unique_ptr<dos::LockFile>&) { Put(spare, "x"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::DropLockFileSpare();
    dos::SetLockFileSpare(7);
    std::unique_ptr<dos::LockFile> other;
    c.before(other);
    dos::LockFile made;
    ASSERT_EQ(made.Create("TIME.DAX"), dos::kOk);
    EXPECT_NE(InodeOf("TIME.DAX"), InodeOf(spare));
    EXPECT_EQ(LinksOf("TIME.DAX"), 1u);
    const dos::LockFileState gorvik = other ? dos::LockFileState::Live : dos::LockFileState::Unheld;
    if (fs::exists("GORVIK.DAX")) {
      EXPECT_EQ(dos::ProbeLockFile("GORVIK.DAX"), gorvik);
    }
    made.Remove();
    if (other) other->Remove();
    dos::DropLockFileSpare();
    EXPECT_EQ(fs::exists(spare), c.spareStays);  // still a lock file, or not ours to take away
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
  }
}

}  // namespace
