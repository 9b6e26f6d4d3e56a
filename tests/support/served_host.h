#pragma once
// vornhost serve taking telnet callers on a port of its choosing, and Debian's telnet client
// calling it, each in a pseudo-terminal of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"
#include "tests/support/scratch_dir.h"

namespace testsupport {

// vornhost serve on the VORN directory vorn, on a port it picks, more arguments after.
inline PtyOptions ServeOptions(const std::filesystem::path& vorn, const std::vector<std::string>& more = {}) {
  PtyOptions options;
  options.path = BuiltProgram("vornhost");
  options.args = {"serve", vorn.string(), "--port", "0"};
  options.args.insert(options.args.end(), more.begin(), more.end());
  return options;
}

// Starts the host of options into *host and reads the port it announces into *port.
inline testing::AssertionResult StartServe(const PtyOptions& options, std::unique_ptr<PtyProgram>* host,
                                           std::string* port) {
  *host = std::make_unique<PtyProgram>(options);
  if (testing::AssertionResult shown = (*host)->WaitForText("on 127.0.0.1:", 10000); !shown) return shown;
  std::smatch match;
  const std::string text = (*host)->Screen().Text();
  if (!std::regex_search(text, match, std::regex("127\\.0\\.0\\.1:([0-9]+)")))
    return testing::AssertionFailure() << "no port announced in:\n" << text;
  *port = match[1];
  return testing::AssertionSuccess();
}

// Debian's telnet client calling 127.0.0.1 on port, eight bits through.
inline PtyOptions TelnetClientOptions(const std::string& port) {
  PtyOptions options;
  options.path = "/usr/bin/telnet";
  options.args = {"-8", "127.0.0.1", port};
  return options;
}

}  // namespace testsupport
