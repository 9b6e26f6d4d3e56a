#pragma once
// What the caller's terminal speaks. The door's texts are code page 437 end to end; a caller
// whose terminal speaks UTF-8 gets them through a translating layer around the line, both
// ways. GORVIK_CHARSET chooses: cp437 (the default, bytes as they are), utf8, or auto (a probe
// at the start of the visit asks the terminal). VORN's files are never translated.
#include <memory>
#include <string>

#include "platform/pc/line.h"

namespace platform {

enum class Charset { Cp437, Utf8, Auto };

// "cp437", "utf8" or "auto" (any case); false for anything else.
bool ParseCharset(const std::string& text, Charset* charset);
const char* CharsetName(Charset charset);
// GORVIK_CHARSET; cp437 when it is unset or names no charset.
Charset ConfiguredCharset();

// What the probe found out.
struct ProbeAnswer {
  Charset charset = Charset::Cp437;
  std::string keys;            // what the caller typed meanwhile, in order
  bool answerPending = false;  // a request went unanswered in time: its answer may still come
};

// Asks the terminal on the line which of the two it speaks: a cursor position request, a
// character of two UTF-8 bytes, a second request; a UTF-8 terminal moves one column, a code
// page 437 one two. What it drew is erased again. No answer within maxWaitMs means cp437. The
// answers are taken out of what the caller sent; any other bytes are the caller's keys.
ProbeAnswer ProbeCharset(Line& line, int maxWaitMs = 1000);

// The line as the caller's terminal needs it: for utf8, bytes 128..255 sent go out as their
// characters in UTF-8 and UTF-8 received comes in as code page 437 (a character it lacks as
// "?"); for cp437 bytes pass as they are. The probe's keys are delivered first, and an answer
// still pending is taken out when it comes within a few seconds.
std::unique_ptr<Line> CharsetLine(std::unique_ptr<Line> line, const ProbeAnswer& answer);

// The line of a remote visit under GORVIK_CHARSET (auto probes here, once).
std::unique_ptr<Line> WithConfiguredCharset(std::unique_ptr<Line> line);

}  // namespace platform
