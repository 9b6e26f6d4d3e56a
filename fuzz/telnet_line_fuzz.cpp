// The telnet line: whatever a caller's client sends (commands, options, sub-negotiations, any
// data) reaches the program as the caller's keys, and whatever the program sends reaches the
// caller whole.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/host/line_kinds.h"

namespace {

constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// The data of a telnet stream, its commands taken out.
std::string TelnetData(const std::string& stream) {
  std::string data;
  for (size_t i = 0; i < stream.size(); ++i) {
    const auto c = static_cast<uint8_t>(stream[i]);
    if (c != kIac) {
      data += stream[i];
    } else if (i + 1 < stream.size()) {
      const auto command = static_cast<uint8_t>(stream[++i]);
      if (command == kIac) data += stream[i];
      if (command >= kWill && command <= kDont) ++i;
      if (command == kSb) {
        while (i + 1 < stream.size() &&
               !(static_cast<uint8_t>(stream[i]) == kIac && static_cast<uint8_t>(stream[i + 1]) == kSe))
          ++i;
        ++i;
      }
    }
  }
  return data;
}

// The keys a caller's data gives the door: Enter's CR LF or CR NUL as one CR, DEL as BS. A
// first LF or NUL is the end of an Enter whose CR the program before the door read.
std::string Keys(const std::string& data) {
  std::string keys;
  bool afterCr = true;
  for (char ch : data) {
    const auto c = static_cast<uint8_t>(ch);
    const bool skip = afterCr && (c == '\n' || c == 0);
    afterCr = c == '\r';
    if (!skip) keys += static_cast<char>(c == 127 ? 8 : c);
  }
  return keys;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FuzzedDataProvider input(data, size);
  int ends[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  std::unique_ptr<platform::Line> line = platform::OpenTelnetLine(ends[0]);
  const std::string opening = ReadAll(ends[1]);

  std::string callerSent, doorGot, doorSent, callerGot;
  while (input.remaining_bytes() > 0) {
    const std::string piece = input.ConsumeRandomLengthString(64);
    if (input.ConsumeBool()) {
      FUZZ_CHECK(send(ends[1], piece.data(), piece.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(piece.size()));
      callerSent += piece;
      uint8_t buffer[256];
      while (line->ByteWaiting())
        doorGot.append(reinterpret_cast<char*>(buffer), line->Receive(buffer, sizeof buffer));
    } else {
      line->Send(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      line->Flush();
      doorSent += piece;
      callerGot += ReadAll(ends[1]);
    }
  }
  // Without commands of its own the caller's data arrives as keys, byte for byte.
  if (callerSent.find('\xFF') == std::string::npos) FUZZ_CHECK(doorGot == Keys(callerSent));
  // The program's bytes reach the caller whole, whatever the line answered meanwhile.
  FUZZ_CHECK(line->Carrier());
  FUZZ_CHECK(TelnetData(opening + callerGot) == doorSent);

  // The caller hangs up: the line says so.
  close(ends[1]);
  uint8_t byte = 0;
  line->Receive(&byte, 1);
  FUZZ_CHECK(!line->Carrier());
  line->Close();
  return 0;
}
