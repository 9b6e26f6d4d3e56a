// The board's plain files at their names: a symbolic link is followed only as the kernel's
// rule for shared directories would (the link's owner is the directory's or the node's own
// user), a hard link only to a file of the node's own user, and nothing but a plain file opens.
// Run as root: another user's files are made with chown, and a node of that user is a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kOther = 65534;

enum class Planted { File, LinkToFile, HardLink, Fifo, Device, Directory, Socket };

struct Case {
  const char* name;
  Planted planted;
  uid_t owner;  // of the link (lchown), or of the file itself
  uid_t node;   // the user the node runs as
  int expected;
};

// What work answers when run as user node, in a child so that its user is its own; -1 when
// the child could not become that user or tell.
template <typename Work>
int RunAs(uid_t node, Work work) {
  int answer[2];
  if (pipe(answer) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (node != kRoot && (setgid(node) != 0 || setuid(node) != 0)) _exit(1);
    const int sent = work();
    _exit(write(answer[1], &sent, sizeof sent) == sizeof sent ? 0 : 1);
  }
  close(answer[1]);
  int got = -1;
  if (read(answer[0], &got, sizeof got) != sizeof got) got = -1;
  close(answer[0]);
  waitpid(child, nullptr, 0);
  return got;
}

// OpenPlain at path as user node: the error.
int OpenAs(const fs::path& path, uid_t node) {
  return RunAs(node, [&] {
    int fd = -1;
    const int err = dos::OpenPlain(path.string(), O_RDONLY, 0, &fd);
    return err == dos::kOk && fd < 0 ? -2 : err;
  });
}

TEST(PlainFilesTest, OnlyWhatTheRuleAllowsOpens) {
  ASSERT_EQ(geteuid(), kRoot) << "the cases of other users need root";
  const Case cases[] = {
      {"a plain file", Planted::File, kRoot, kRoot, dos::kOk},
      {"a plain file of another user, read by its own user", Planted::File, kOther, kOther, dos::kOk},
      {"a link owned by the directory's owner is followed", Planted::LinkToFile, kRoot, kOther, dos::kOk},
      {"a link owned by the node's own user is followed", Planted::LinkToFile, kOther, kOther, dos::kOk},
      {"a link of another user in a directory not theirs is refused", Planted::LinkToFile, kOther, kRoot,
       dos::kNotPlainFile},
      {"a hard link to a file of the node's own user", Planted::HardLink, kRoot, kRoot, dos::kOk},
      {"a hard link to another user's file is refused", Planted::HardLink, kOther, kRoot, dos::kNotPlainFile},
      {"a FIFO is refused without blocking", Planted::Fifo, kRoot, kRoot, dos::kNotPlainFile},
      {"a device is refused", Planted::Device, kRoot, kRoot, dos::kNotPlainFile},
      {"a directory is refused", Planted::Directory, kRoot, kRoot, dos::kAccessDenied},
      {"a socket is refused", Planted::Socket, kRoot, kRoot, dos::DosErrorFromErrno(ENXIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch("gorvik-plain");
    const fs::path dir = scratch.Path();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const fs::path name = dir / "PLAYER.DAT", target = dir / "target";
    testsupport::WriteFile(target, "record");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    switch (c.planted) {
      case Planted::File:
        fs::rename(target, name);
        ASSERT_EQ(chown(name.c_str(), c.owner, c.owner), 0);
        break;
      case Planted::LinkToFile:
        fs::create_symlink(target, name);
        ASSERT_EQ(lchown(name.c_str(), c.owner, c.owner), 0);
        break;
      case Planted::HardLink:
        ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
        fs::create_hard_link(target, name);
        break;
      case Planted::Fifo: ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); break;
      case Planted::Device: ASSERT_EQ(mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
      case Planted::Directory: fs::create_directory(name); break;
      case Planted::Socket: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
        break;
      }
    }
    EXPECT_EQ(OpenAs(name, c.node), c.expected);
  }
}

// A file the node may only read, or only write, is opened for that access alone, and its
// sharing marks are the ones such a descriptor can hold.
TEST(PlainFilesTest, AFileTheNodeMayOnlyReadOrOnlyWriteOpensForThatAccess) {
  ASSERT_EQ(geteuid(), kRoot) << "a node of another user needs root";
  struct AccessCase {
    const char* name;
    mode_t fileMode;
    uint8_t openMode;
  };
  const AccessCase cases[] = {
      {"read only, denying writers", 0444, dos::kAccessRead | dos::kShareDenyWrite},
      {"write only, denying none", 0222, dos::kAccessWrite | dos::kShareDenyNone},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch("gorvik-plain");
    const fs::path dir = scratch.Path();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const fs::path name = dir / "PLAYER.DAT";
    testsupport::WriteFile(name, "record");
    ASSERT_EQ(chmod(name.c_str(), c.fileMode), 0);
    const int answer = RunAs(kOther, [&] {
      dos::File file;
      if (int err = file.Open(name.string(), c.openMode)) return err;
      char byte = 0;
      size_t got = 0;
      const bool reads = (c.openMode & 0x07) == dos::kAccessRead;
      return reads ? file.Read(&byte, 1, &got) : file.Write("R", 1);
    });
    EXPECT_EQ(answer, dos::kOk);
  }
}

}  // namespace
