// launcher_split_fuzz.cpp - expansion and splitting of a command line, with
// an environment taken from the input, without starting any process.
//
// Input: NUL-separated fields. Every field but the last is an environment
// entry "NAME=VALUE" (set for this run only); the last is the command line.
// The results are compared with a plain model of the documented rules
// (exec.h), and the bounds are checked on buffers of their exact size so
// that AddressSanitizer sees one byte too far.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exec_internal.h"
#include "fuzz_check.h"

namespace {

// Environment entries per run; more add little but slow every run down.
const size_t MAX_VARIABLES = 8;

bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

// Step 1 as exec.h states it, on strings without a length limit first.
std::string model_expand(const std::string &command) {
  if (command.find("${") == std::string::npos) return command.substr(0, EXEC_COMMAND_MAX);
  std::string out;
  size_t i = 0;
  while (i < command.size()) {
    if (command.compare(i, 2, "${") == 0) {
      size_t close = command.find('}', i + 2);
      size_t end = close == std::string::npos ? command.size() : close;
      std::string name = command.substr(i + 2, end - (i + 2));
      i = close == std::string::npos ? command.size() : close + 1;
      size_t room = EXEC_COMMAND_MAX - out.size();
      name.resize(std::min(name.size(), room));  // cut to the room left
      if (name.empty()) continue;
      const char *value = getenv(name.c_str());
      if (value != nullptr) out += std::string(value).substr(0, room);
    } else {
      if (out.size() < EXEC_COMMAND_MAX) out += command[i];
      i++;
    }
  }
  return out;
}

// Step 2: words end at a space or tab outside quotes; other blanks only
// separate when they come between words.
std::vector<std::string> model_split(const std::string &text) {
  std::vector<std::string> words;
  bool quoted = false;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && is_blank(static_cast<unsigned char>(text[i]))) i++;
    if (i == text.size()) break;
    std::string word;
    for (; i < text.size(); i++) {
      char c = text[i];
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == ' ' || c == '\t')) {
        i++;
        break;
      }
      word += c;
    }
    if (words.size() < EXEC_ARGS_MAX) words.push_back(word);
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == '\0')
      fields.emplace_back();
    else
      fields.back() += static_cast<char>(data[i]);
  }
  const std::string command = fields.back();
  fields.pop_back();

  std::vector<std::string> names;
  for (const std::string &entry : fields) {
    if (names.size() == MAX_VARIABLES) break;
    size_t eq = entry.find('=');
    if (eq == 0 || eq == std::string::npos) continue;  // setenv refuses these
    std::string name = entry.substr(0, eq);
    if (setenv(name.c_str(), entry.c_str() + eq + 1, 1) == 0) names.push_back(name);
  }

  // Exact sizes: a write past either array is a fault ASan reports.
  std::unique_ptr<char[]> buf(new char[EXEC_COMMAND_SIZE]);
  std::unique_ptr<char *[]> argv(new char *[EXEC_ARGV_SIZE]);

  const std::string expected = model_expand(command);
  int len = exec_expand(command.c_str(), buf.get());
  FUZZ_CHECK(len >= 0 && len <= EXEC_COMMAND_MAX);
  FUZZ_CHECK(buf[len] == '\0');
  FUZZ_CHECK(std::strlen(buf.get()) == static_cast<size_t>(len));
  FUZZ_CHECK(expected == buf.get());

  const std::vector<std::string> words = model_split(expected);
  int argc = exec_split(buf.get(), argv.get());
  FUZZ_CHECK(argc >= 0 && argc <= EXEC_ARGS_MAX);
  FUZZ_CHECK(static_cast<size_t>(argc) == words.size());
  FUZZ_CHECK(argv[argc] == nullptr);
  const char *prev_end = buf.get();
  for (int i = 0; i < argc; i++) {
    // Inside the buffer, in order, not overlapping, never empty.
    FUZZ_CHECK(argv[i] >= prev_end && argv[i] < buf.get() + EXEC_COMMAND_SIZE);
    size_t n = std::strlen(argv[i]);
    FUZZ_CHECK(argv[i] + n < buf.get() + EXEC_COMMAND_SIZE);
    FUZZ_CHECK(n > 0 && words[static_cast<size_t>(i)] == argv[i]);
    prev_end = argv[i] + n + 1;
  }

  for (const std::string &name : names) unsetenv(name.c_str());
  return 0;
}
