// The release archive as a new sysop meets it: unpacked into a fresh directory, GWCFG run from
// there installs the module that lies beside it into a sample VORN directory, and it plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::ReadFile;

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.Path();
    door = root / "Door";
    vorn = root / "vorn";
    fs::create_directories(door);
    fs::create_directories(vorn);
    // gorvik-<version>.tar.gz holds one folder, gorvik-<version>/, which becomes the door's.
    const std::string version = std::string(GORVIK_VERSION).substr(0, std::string(GORVIK_VERSION).find(' '));
    const std::string folder = "gorvik-" + version;
    const std::string archive = BuiltProgram(folder + ".tar.gz");
    ASSERT_TRUE(fs::exists(archive)) << archive;
    ASSERT_EQ(std::system(("tar xzf '" + archive + "' -C '" + root.string() + "'").c_str()), 0);
    std::set<std::string> top;
    for (const auto& entry : fs::directory_iterator(root)) top.insert(entry.path().filename().string());
    ASSERT_EQ(top, (std::set<std::string>{"Door", "vorn", folder}));
    fs::remove(door);
    fs::rename(root / folder, door);
  }
  testsupport::ScratchDir scratch_{"gorvik-release"};
  fs::path root, door, vorn;
};

TEST_F(ReleaseTest, HoldsTheProgramsAndTheirTextsSideBySide) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(door)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"3RDPARTY.TXT", "FILE_ID.DIZ", "GORVIK.DOC", "GORVIK.EXE",
                                          "GWCFG.EXE", "vornhost", "web"}));
  std::set<std::string> page;
  for (const auto& entry : fs::directory_iterator(door / "web"))
    page.insert(entry.path().filename().string());
  EXPECT_EQ(page,
            (std::set<std::string>{"index.html", "caller.js", "xterm.js", "xterm.css", "xterm-LICENSE.txt"}));
  for (const char* program : {"GORVIK.EXE", "GWCFG.EXE", "vornhost"}) {
    EXPECT_TRUE((fs::status(door / program).permissions() & fs::perms::owner_exec) != fs::perms::none)
        << program;
  }
  // A description of at most ten lines of 45 characters.
  std::istringstream diz(ReadFile(door / "FILE_ID.DIZ"));
  int lines = 0;
  for (std::string line; std::getline(diz, line); ++lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 45u) << line;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 10);
  // The archive's texts are DOS texts: every line ends in CR LF.
  for (const char* text : {"GORVIK.DOC", "FILE_ID.DIZ", "3RDPARTY.TXT"}) {
    const std::string bytes = ReadFile(door / text);
    size_t bareLineFeeds = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++bareLineFeeds;
    EXPECT_EQ(bareLineFeeds, 0u) << text;
    EXPECT_EQ(bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2), "\r\n") << text;
  }
  // The entry for a hand-made install is the one GWCFG writes.
  EXPECT_NE(ReadFile(door / "3RDPARTY.TXT").find("GORVIK.EXE *\r\n`1G`9o`7rvi`9k`1s `8World\r\n"),
            std::string::npos);
}

// The section names of an ELF program, as readelf lists them.
std::set<std::string> Sections(const fs::path& program) {
  std::set<std::string> names;
  // popen succeeds as soon as the shell starts, so a readelf that is absent or fails shows up as
  // an empty set, not as a null pipe.
  FILE* pipe = popen(("readelf -SW '" + program.string() + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string word;
    // Splitting at blanks turns "[ 1] .text PROGBITS" into "[", "1]", ".text" and "PROGBITS", and
    // only the word with the leading dot is kept.
    while (words >> word)
      if (word[0] == '.') names.insert(word);
  }
  pclose(pipe);
  return names;
}

// The archive's programs carry no symbols or debug information; the build keeps what it has
// (none in a build without -g) beside its own programs, and each stripped program names that file.
TEST_F(ReleaseTest, ProgramsAreStrippedWithTheirDebugInformationKeptInTheBuild) {
  for (const char* program : {"GORVIK.EXE", "GWCFG.EXE", "vornhost"}) {
    SCOPED_TRACE(program);
    const auto shipped = Sections(door / program);
    ASSERT_TRUE(shipped.count(".text")) << "readelf lists no sections";
    EXPECT_FALSE(shipped.count(".debug_info"));
    EXPECT_FALSE(shipped.count(".symtab"));
    EXPECT_TRUE(shipped.count(".gnu_debuglink"));
    EXPECT_NE(ReadFile(door / program).find(std::string(program) + ".debug"), std::string::npos);
    EXPECT_EQ(Sections(BuiltProgram(std::string(program) + ".debug")).count(".debug_info"),
              Sections(BuiltProgram(program)).count(".debug_info"));
    EXPECT_LT(fs::file_size(door / program), fs::file_size(BuiltProgram(program)));
  }
}

// Without a prefix, cmake --install puts what the archive holds into a directory of its own.
TEST_F(ReleaseTest, InstallWithoutAPrefixFillsADirectoryOfItsOwn) {
  const fs::path staged = root / "staged";
  ASSERT_EQ(std::system(("DESTDIR='" + staged.string() + "' cmake --install '" + BuiltProgram("") +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(staged))
    if (entry.is_regular_file()) installed.insert(fs::relative(entry.path(), staged).string());
  // Laid out as the Debian package lays it out below /usr.
  const std::set<std::string> expected = {"opt/gorvik/lib/gorvik/GORVIK.EXE",
                                          "opt/gorvik/lib/gorvik/GWCFG.EXE",
                                          "opt/gorvik/lib/gorvik/vornhost",
                                          "opt/gorvik/share/gorvik/web/caller.js",
                                          "opt/gorvik/share/gorvik/web/index.html",
                                          "opt/gorvik/share/gorvik/web/xterm-LICENSE.txt",
                                          "opt/gorvik/share/gorvik/web/xterm.css",
                                          "opt/gorvik/share/gorvik/web/xterm.js",
                                          "opt/gorvik/share/doc/gorvik/3RDPARTY.TXT",
                                          "opt/gorvik/share/doc/gorvik/FILE_ID.DIZ",
                                          "opt/gorvik/share/doc/gorvik/GORVIK.DOC",
                                          "opt/gorvik/share/man/man1/GORVIK.EXE.1.gz",
                                          "opt/gorvik/share/man/man1/GWCFG.EXE.1.gz",
                                          "opt/gorvik/share/man/man1/vornhost.1.gz",
                                          "opt/gorvik/lib/systemd/system/gorvik.service"};
  EXPECT_EQ(installed, expected);
  for (const char* name : {"GORVIK.EXE", "GWCFG.EXE", "vornhost"})
    EXPECT_EQ(ReadFile(staged / "opt/gorvik/lib/gorvik" / name), ReadFile(door / name)) << name;
  EXPECT_EQ(ReadFile(staged / "opt/gorvik/share/doc/gorvik/GORVIK.DOC"), ReadFile(door / "GORVIK.DOC"));
  // vornhost on the path is a link to the door folder's, where the page lies beside it.
  EXPECT_EQ(fs::read_symlink(staged / "opt/gorvik/bin/vornhost"), "../lib/gorvik/vornhost");
  EXPECT_TRUE(fs::is_regular_file(staged / "opt/gorvik/lib/gorvik/web/index.html"));
}

TEST_F(ReleaseTest, GwcfgFromTheUnpackedArchiveInstallsIntoASampleVorn) {
  const std::string vornhost = BuiltProgram("vornhost");
  ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
  // Read before GWCFG runs, because the check after the installation expects these bytes unchanged
  // with the new entry behind them.
  const std::string listBefore = ReadFile(vorn / "3RDPARTY.DAT");
  ASSERT_FALSE(listBefore.empty());

  testsupport::PtyOptions options;
  options.path = (door / "GWCFG.EXE").string();
  options.cwd = door.string();
  testsupport::PtyProgram gwcfg(options);
  // Each key is sent only after its prompt has appeared. The waits that lead to a key are fatal,
  // since the dialogue cannot go on sensibly once one is missed.
  ASSERT_TRUE(gwcfg.WaitForText("(Q)uit To Dos"));
  gwcfg.Send("I");
  ASSERT_TRUE(gwcfg.WaitForText("Directory :"));
  gwcfg.Send(vorn.string() + "/\r");
  ASSERT_TRUE(gwcfg.WaitForText("Choice [Y] :"));
  EXPECT_TRUE(gwcfg.WaitForText("(1) The Moonwell"));
  gwcfg.Send("y");
  ASSERT_TRUE(gwcfg.WaitForText("Successfully installed Gorviks World."));
  ASSERT_TRUE(gwcfg.WaitForText("<MORE>"));
  gwcfg.Send("\r");
  EXPECT_EQ(gwcfg.WaitForExit(), 0);

  // The entry names the GORVIK.EXE that came out of the archive.
  const std::string program = (door / "GORVIK.EXE").string();
  // Comparing the whole file shows that the older entries survived and that exactly one entry of
  // two lines was added at the end.
  EXPECT_EQ(ReadFile(vorn / "3RDPARTY.DAT"), listBefore + program + " *\r\n`1G`9o`7rvi`9k`1s `8World\r\n");
  EXPECT_EQ(access(program.c_str(), X_OK), 0);
  EXPECT_EQ(ReadFile(vorn / "wall.dat"), "  `0Grimwick               `%-`5Wow did I code this?\r\n");
  EXPECT_NE(ReadFile(vorn / "LOGNOW.TXT").find("Step up and find"), std::string::npos);

  // VORN starts the module from its new entry: a host with no GORVIK.EXE of its own beside it
  // can only run the one from the archive.
  const fs::path host = root / "host";
  fs::create_directories(host);
  fs::copy_file(vornhost, host / "vornhost");
  fs::permissions(host / "vornhost", fs::perms::owner_all);
  testsupport::PtyOptions play;
  play.path = (host / "vornhost").string();
  // The visit is given only the VORN directory, so the path to the module has to come from the
  // list GWCFG wrote.
  play.args = {"play", vorn.string()};
  testsupport::PtyProgram visit(play);
  ASSERT_TRUE(visit.WaitForText("You decide to..."));
  visit.Send("h");
  ASSERT_TRUE(visit.WaitForText("ENTER"));
  visit.Send("\r");
  EXPECT_EQ(visit.WaitForExit(), 0);
  EXPECT_EQ(fs::file_size(vorn / "GORVIK.DAT"), 1322u);
}

// The archive's own vornhost serves the page in web/ beside it.
TEST_F(ReleaseTest, ThePageIsServedFromTheUnpackedArchive) {
  ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
  testsupport::PtyOptions options;
  options.path = (door / "vornhost").string();
  options.args = {"serve", vorn.string(), "--port", "0", "--web", "0"};
  testsupport::PtyProgram serve(options);
  const std::string announced = "web callers on http://127.0.0.1:";
  ASSERT_TRUE(serve.WaitForText(announced));
  serve.Pump(200);
  const size_t at = serve.Output().find(announced);
  const int port = std::atoi(serve.Output().c_str() + at + announced.size());
  ASSERT_GT(port, 0);

  for (const char* file : {"xterm.js", "caller.js", "index.html"}) {
    SCOPED_TRACE(file);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(testsupport::ConnectToLoopback(fd, port));
    const std::string request = std::string("GET /") + file +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(answer.substr(body + 4), ReadFile(door / "web" / file));
  }
}

}  // namespace
