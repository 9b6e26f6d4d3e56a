// A stand-in door for the load test: it answers the load test's visit at once, screen by
// screen (the texts the callers wait for, padded to about the size of the game's screens),
// reads and writes no file, and spends a chosen processor time: IDEAL_DOOR_START_MS before its
// first screen (counted from its start, as the kernel counts it), IDEAL_DOOR_KEY_MS more for
// every key. What the load test measures with it is what the machine gives any door of that
// cost:
//
//   export IDEAL_DOOR_START_MS=1.5 IDEAL_DOOR_KEY_MS=0.07
//   taskset -c 0,1 build/tests/load_test 256 1 --cpus 0,1 --door build/bench/ideal_door
//
// It is started as the game is, with GORVIK_COM1 naming the caller's pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int line = -1;
double keyMs = 0;

double ProcessorMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void SpendUntil(double ms) {
  while (ProcessorMs() < ms) {
  }
}

double Setting(const char* name, double otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atof(value) : otherwise;
}

// The screen ends with the text its caller waits for.
void Answer(const std::string& text, size_t size) {
  SpendUntil(ProcessorMs() + keyMs);
  std::string screen(size > text.size() ? size - text.size() : 0, '.');
  screen += text;
  size_t sent = 0;
  while (sent < screen.size()) {
    const ssize_t n = write(line, screen.data() + sent, screen.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else {
      pollfd p{line, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

char Key() {
  for (;;) {
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) _exit(1);
    char key = 0;
    const ssize_t n = read(line, &key, 1);
    if (n == 1) return key;
    if (n == 0 || (p.revents & POLLHUP) != 0) _exit(1);  // the caller hung up
  }
}

// A line's characters are echoed as they come, as the game's editor does: what one read brought
// in one write.
void TypedLine() {
  for (;;) {
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) _exit(1);
    char keys[256];
    const ssize_t n = read(line, keys, sizeof keys);
    if (n == 0 || (n < 0 && (p.revents & POLLHUP) != 0)) _exit(1);
    if (n < 0) continue;
    size_t shown = 0;
    while (shown < static_cast<size_t>(n) && keys[shown] != '\r') ++shown;
    if (shown > 0 && write(line, keys, shown) < 0) _exit(1);
    if (shown < static_cast<size_t>(n)) return;
  }
}

}  // namespace

int main() {
  const char* port = std::getenv("GORVIK_COM1");
  line = port != nullptr ? open(port, O_RDWR | O_NOCTTY) : -1;
  if (line < 0) {
    std::fprintf(stderr, "ideal_door: GORVIK_COM1 names no line\n");
    return 1;
  }
  termios raw{};
  tcgetattr(line, &raw);
  cfmakeraw(&raw);
  tcsetattr(line, TCSANOW, &raw);
  keyMs = Setting("IDEAL_DOOR_KEY_MS", 0.07);
  SpendUntil(Setting("IDEAL_DOOR_START_MS", 1.5));
  const std::string prompt = " You decide to... [ ] :";
  const std::string menu = "Welcome to Tellmar Hill" + prompt;
  Answer(menu, 675);
  for (int redraw = 0; redraw < 10; ++redraw) {
    Key();
    Answer("ENTER", 880);
    Key();
    Answer(menu, 675);
  }
  // The rest of the visit: what the caller sends (a key, or a line ended by Enter), then the
  // screen that answers it.
  struct Step {
    bool typedLine;
    std::string answer;
    size_t size;
  };
  const Step road[] = {
      {false, "Inside of the House" + prompt, 600},
      {false, "On the Computer" + prompt, 600},
      {false, "Enter Message Here", 100},
      {true, "On the Computer" + prompt, 600},
      {false, "Inside of the House" + prompt, 600},
      {false, "In the kitchen" + prompt, 600},
      {false, "What would you like to tell all in", 100},
      {true, "ENTER", 100},
      {false, "In the kitchen" + prompt, 600},
      {false, "ENTER", 300},
      {false, "\r\n\r\n", 100},
  };
  for (const Step& step : road) {
    if (step.typedLine) {
      TypedLine();
    } else {
      Key();
    }
    Answer(step.answer, step.size);
  }
  tcdrain(line);
  return 0;
}
