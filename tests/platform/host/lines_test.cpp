// The lines behind the COM ports: telnet on a socket, a pty as the serial device, raw pipes,
// and what GORVIK_COMn names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/host/com_lines.h"
#include "platform/host/line_kinds.h"
#include "tests/support/loopback.h"

namespace {

using platform::Line;

// What arrives on fd within ms, up to want bytes.
std::string ReadFor(int fd, size_t want, int ms = 2000) {
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait and not to the whole call, so a sender that trickles its
    // bytes can stretch the call well beyond ms.
    if (poll(&p, 1, ms) <= 0) break;
    // Reads no more than is still wanted, so that later bytes stay in the descriptor for the next
    // call.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

void WriteAll(int fd, const std::string& bytes) {
  // A failed ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Here ms counts rounds, each waiting at most 1 ms in poll. Another round is needed even after the
// descriptor was readable, since bytes such as telnet commands are taken out by the line and yield
// no key.
std::string ReceiveFor(Line& line, size_t want, int ms = 2000) {
  std::string got;
  for (int waited = 0; got.size() < want && waited < ms; ++waited) {
    uint8_t byte = 0;
    while (got.size() < want && line.Receive(&byte, 1) == 1) got += static_cast<char>(byte);
    if (got.size() < want) {
      pollfd p{line.PollDescriptor(), POLLIN, 0};
      poll(&p, 1, 1);
    }
  }
  return got;
}

void SendText(Line& line, const std::string& text) {
  line.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
const std::string kNegotiation("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00", 15);

// A telnet line on one end of a socket pair, with peer as the caller's end. The destructor closes
// just peer, as the other end was handed to the line. A test that closes peer early sets it to -1,
// so that the same number is not closed twice.
struct TelnetPair {
  TelnetPair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    line = platform::OpenTelnetLine(sv[0]);
  }
  ~TelnetPair() {
    line.reset();
    if (peer >= 0) close(peer);
  }
  int peer = -1;
  std::unique_ptr<Line> line;
};

TEST(TelnetLine, NegotiatesCharacterAtATimeWithTheDoorEchoing) {
  TelnetPair t;
  // The test sends and flushes nothing, so opening the line must by itself put the offer on the
  // wire.
  EXPECT_EQ(ReadFor(t.peer, kNegotiation.size()), kNegotiation);
}

TEST(TelnetLine, WhatTheCallerSendsArrivesAsKeys) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Explicit lengths keep the zero bytes that would otherwise end a literal. In FF FC FF FF FA 56
  // FF F0 the third byte is the option that belongs to FC, so the sub-negotiation starts at the
  // fourth; taking the two FF in the middle for a doubled one would lose that start.
  const Case cases[] = {
      {"plain bytes", "abc", "abc"},
      {"negotiation taken out",
       "a\xFF\xFD\x01"
       "b\xFF\xFB\x03"
       "c",
       "abc"},
      {"a command taken out", "x\xFF\xF1y", "xy"},
      {"subnegotiation taken out", std::string("\xFF\xFA\x18\x00VT100\xFF\xF0q", 12), "q"},
      {"doubled 0xFF is one", "\xFF\xFF", "\xFF"},
      {"CR LF is one CR", "1\r\n2", "1\r2"},
      {"CR NUL is one CR",
       std::string("3\r\0"
                   "4",
                   4),
       "3\r4"},
      {"CR alone stays", "\r5", "\r5"},
      {"LF alone stays", "x\n", "x\n"},
      // The Enter that ended the menu before the door: its CR was that program's.
      {"a first LF ends the Enter before", "\nq", "q"},
      {"a first NUL too", std::string("\0q", 2), "q"},
      {"DEL is backspace", "z\x7F", "z\b"},
      // A client asking to send compressed data, which no door offers, changes nothing.
      {"a compression request is ignored",
       "\xFF\xFA\x56\xFF\xF0"
       "after",
       "after"},
      {"one broken off by a command too",
       "\xFF\xFA\x56VV\xFF\xFF\xFF\xFD\x43"
       "k",
       "k"},
      {"an option byte is no command",
       "\xFF\xFC\xFF\xFF\xFA\x56\xFF\xF0"
       "k",
       "k"},
      {"one reached through a broken sub-negotiation",
       std::string("\xFF\xFA\x27\x00\xFF\x00\xFA\x56\xFF\xF0", 10) + "after", "after"},
      {"other subnegotiations still pass",
       "\xFF\xFA\x18\x01\xFF\xF0\xFF\xFA\x56\xFF\xF0"
       "m",
       "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetPair t;
    ReadFor(t.peer, kNegotiation.size());
    WriteAll(t.peer, c.input);
    // ReceiveFor stops at the expected length, so a surplus key goes unseen here and would turn up
    // in place of the exclamation mark below.
    EXPECT_EQ(ReceiveFor(*t.line, c.expected.size()), c.expected);
    // Nothing more is hidden behind: the next bytes come straight after.
    WriteAll(t.peer, "!");
    EXPECT_EQ(ReceiveFor(*t.line, 1), "!");
  }
}

TEST(TelnetLine, OutputDoublesIacAndLeavesInOneWrite) {
  TelnetPair t;
  ReadFor(t.peer, kNegotiation.size());
  // The totals already include the opening offer, so the test compares differences.
  const auto before = platform::LineTotals();
  std::string text =
      "a\xFF"
      "b\r\n";
  for (int i = 0; i < 500; ++i) SendText(*t.line, std::string(1, static_cast<char>('0' + i % 10)));
  SendText(*t.line, text);
  EXPECT_EQ(platform::LineTotals().writeCalls, before.writeCalls);  // queued until flushed
  t.line->Flush();
  const auto after = platform::LineTotals();
  EXPECT_EQ(after.writeCalls - before.writeCalls, 1u);
  // 500 digits plus the five bytes of text make 505, and the FF sent twice makes 506.
  EXPECT_EQ(after.bytesWritten - before.bytesWritten, 506u);
  std::string got = ReadFor(t.peer, 506);
  EXPECT_EQ(got.substr(500),
            "a\xFF\xFF"
            "b\r\n");
}

TEST(TelnetLine, CarrierGoesWhenTheCallerHangsUp) {
  TelnetPair t;
  EXPECT_TRUE(t.line->Carrier());
  close(t.peer);
  t.peer = -1;
  // Nothing has been read since the close, so Carrier itself has to notice that the peer is gone.
  EXPECT_FALSE(t.line->Carrier());
  SendText(*t.line, "after the end");
  t.line->Drain();  // returns at once: nobody to wait for
}

TEST(TelnetLine, DrainDeliversEverythingToASlowReader) {
  TelnetPair t;
  ReadFor(t.peer, kNegotiation.size());
  const std::string big(300000, 'd');
  std::string got;
  // Once the socket's buffer is full, Drain has to wait for the peer to read. Reading therefore
  // needs its own thread: in this one, a ReadFor placed after Drain might never be reached.
  std::thread reader([&] { got = ReadFor(t.peer, big.size(), 5000); });
  SendText(*t.line, big);
  t.line->Drain();
  // The reader writes to got, so it must have ended before got is looked at.
  reader.join();
  EXPECT_EQ(got.size(), big.size());
}

// A caller on TCP: what the node writes leaves at once, never held back for the caller's
// delayed acknowledgement of the write before (Nagle's rule off).
TEST(TelnetLine, ACallersTcpSocketSendsWithoutDelay) {
  int port = 0;
  const int listener = testsupport::ListenOnLoopback(&port);
  ASSERT_GE(listener, 0);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accept works in one thread, because the kernel completes the connection on
  // the listening socket's queue.
  ASSERT_TRUE(testsupport::ConnectToLoopback(caller, port));
  const int node = accept(listener, nullptr, nullptr);
  ASSERT_GE(node, 0);
  // The line gets a duplicate, and node stays with the test for getsockopt. Both descriptors name
  // the same socket, so an option set through one shows on the other.
  const int copy = dup(node);
  auto line = platform::OpenDescriptorLine(copy);
  ASSERT_NE(line, nullptr);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(node, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  line.reset();
  close(node);
  close(caller);
  close(listener);
}

// A pseudo-terminal whose slave side the line opens by path, with master as the caller's end.
// slaveFd stays open beside the line so that a test can read the terminal settings the line made.
// A test that closes master early sets it to -1 for the destructor.
struct PtyPair {
  PtyPair() {
    int slave = -1;
    char name[256] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    line = platform::OpenDeviceLine(path);
    slaveFd = slave;
  }
  ~PtyPair() {
    line.reset();
    if (master >= 0) close(master);
    close(slaveFd);
  }
  int master = -1, slaveFd = -1;
  std::string path;
  std::unique_ptr<Line> line;
};

TEST(DeviceLine, PtyIsRawBothWays) {
  PtyPair p;
  ASSERT_NE(p.line, nullptr);
  // A terminal in its usual line mode would take 7F as erase and turn CR into LF. Here CR must
  // arrive unchanged and DEL as a backspace.
  WriteAll(p.master, "hi\x7F\r");
  EXPECT_EQ(ReceiveFor(*p.line, 4), "hi\b\r");
  SendText(*p.line, "a\nb\xFF");
  p.line->Drain();
  // With output processing on, LF would leave as CR LF. The FF goes out once, unlike on a telnet
  // line.
  EXPECT_EQ(ReadFor(p.master, 4), "a\nb\xFF");
}

TEST(DeviceLine, SpeedIsSetThroughTermios) {
  PtyPair p;
  p.line->SetSpeed(2400);
  termios t{};
  // Speed belongs to the terminal and not to a descriptor, so slaveFd shows what the line set
  // through its own.
  ASSERT_EQ(tcgetattr(p.slaveFd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  p.line->SetSpeed(19200);
  ASSERT_EQ(tcgetattr(p.slaveFd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B19200);
}

TEST(DeviceLine, APtyWithoutModemLinesLosesCarrierOnHangUp) {
  PtyPair p;
  EXPECT_TRUE(p.line->Carrier());
  // Closing the master hangs up the slave side, which stands for the caller dropping the
  // connection.
  close(p.master);
  p.master = -1;
  EXPECT_FALSE(p.line->Carrier());
}

TEST(RawLine, PipesCarryBytesAndEndOfInputIsAHangUp) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // The line reads from in[0] and writes to out[1]; the test plays the caller at in[1] and out[0].
  auto line = platform::OpenRawLine(in[0], out[1]);
  WriteAll(in[1], "q\x7F");
  EXPECT_EQ(ReceiveFor(*line, 2), "q\b");
  SendText(*line, "answer");
  line->Drain();
  EXPECT_EQ(ReadFor(out[0], 6), "answer");
  EXPECT_TRUE(line->Carrier());
  // This is the pipe's one write end, so closing it gives end of input on in[0]. Before that, an
  // empty pipe still counts as carrier.
  close(in[1]);
  EXPECT_FALSE(line->Carrier());
  line->Close();
  // The descriptors were the host's: they stay open.
  EXPECT_GE(fcntl(in[0], F_GETFD), 0);
  EXPECT_GE(fcntl(out[1], F_GETFD), 0);
  for (int fd : {in[0], out[0], out[1]}) close(fd);
}

TEST(ConfiguredLine, WhatTheEnvironmentNames) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  setenv("GORVIK_COM3", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  auto line = platform::OpenConfiguredLine(3);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(ReadFor(sv[1], kNegotiation.size()), kNegotiation);  // a socket is telnet
  line->Close();
  // Must come before anything opens a new descriptor, which could be given the same number and
  // make the check fail.
  EXPECT_LT(fcntl(sv[0], F_GETFD), 0);  // handed over: closed with the line
  close(sv[1]);

  // A missing number, a word, a negative number and a path that does not exist must each give a
  // null line.
  for (const char* bad : {"fd:", "fd:x", "fd:-1", "/nonexistent/ttyS9"}) {
    SCOPED_TRACE(bad);
    setenv("GORVIK_COM3", bad, 1);
    EXPECT_EQ(platform::OpenConfiguredLine(3), nullptr);
  }

  // p holds a line of its own on this terminal, and both would draw on the same input, so the test
  // receives through device alone.
  PtyPair p;
  setenv("GORVIK_COM3", p.path.c_str(), 1);
  auto device = platform::OpenConfiguredLine(3);
  ASSERT_NE(device, nullptr);
  WriteAll(p.master, "k");
  EXPECT_EQ(ReceiveFor(*device, 1), "k");
  // The environment is shared by the whole process, so a value left here would reach later tests.
  unsetenv("GORVIK_COM3");
}

}  // namespace
