// add.cpp - "eventlog add": entries from the shell, added as the device's
// programs add them through eventlog_add, so that a script or a pipe
// (`some-program 2>&1 | eventlog add -s pump7`) adds them under the same
// lock and with the same guarantees.
//
// The program runs without libstdc++ and allocates nothing itself: standard
// input is read with read(2) into a fixed buffer, not through stdio.
#include "add.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <eventlog/eventlog.h>

#include "cli.h"
#include "inifile.h"
#include "reader.h"

namespace {

using evcli::EXIT_DONE;
using evcli::EXIT_TROUBLE;
using evcli::refused_option;
using evcli::usage_error;

// A message as given: longer than any entry keeps, so the library alone
// decides where an entry is cut.
constexpr size_t MESSAGE_SIZE = 512;
constexpr size_t INPUT_CHUNK = 4096;
constexpr size_t PATH_SIZE = 512;

const char USAGE[] = "usage: eventlog add [-d DIR] [-s SOURCE] [MESSAGE...]\n";

const char HELP[] =
    "\n"
    "Adds MESSAGE, the words joined by spaces, as one entry of the live log,\n"
    "stamped with the local time; without MESSAGE, one entry per line of\n"
    "standard input (blank lines are skipped). Options come before MESSAGE;\n"
    "\"--\" ends them.\n"
    "\n"
    "  -d, --dir DIR        the log directory (default " EVENTLOG_DIR ")\n"
    "  -s, --source SOURCE  who records it (default: the device's name, key\n"
    "                       " EVENTLOG_SOURCE_KEY " of " EVENTLOG_SETTINGS_FILE ")\n"
    "\n"
    "An entry reads \"YYYY/MM/DD - HH:MM:SS : SOURCE: MESSAGE\", cut to 199\n"
    "bytes, control characters (tabs included) turned into spaces. Each takes\n"
    "the next free position of the live log, under the lock that every writer\n"
    "of the log takes, and is on disk before the next one is added.\n"
    "\n"
    "Exit status: 0 every entry stored; 2 usage error, or an entry that could\n"
    "not be stored (the reason, naming the file, on standard error; the\n"
    "entries before it are stored, the input after it is not read).\n";

struct Options {
  const char *dir = EVENTLOG_DIR;
  const char *source = nullptr;
  char live[PATH_SIZE] = "";  // the live log, to name it in a message
  char device[EVENTLOG_SOURCE_MAX + 1] = "";
};

int store(const Options &o, const char *message) {
  errno = 0;
  if (eventlog_add_in(o.dir, o.source, message)) return EXIT_DONE;
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "eventlog: %s: cannot add the entry: %s\n", o.live, std::strerror(err));
  return EXIT_TROUBLE;
}

// The words joined by single spaces into Message, cut to its size.
void join_words(char **words, int count, char (&message)[MESSAGE_SIZE]) {
  size_t used = 0;
  message[0] = '\0';
  for (int i = 0; i < count && used + 1 < sizeof message; ++i) {
    const int n = std::snprintf(message + used, sizeof message - used, "%s%s", i > 0 ? " " : "",
                                words[i]);
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
}

bool is_blank_line(const char *line) {
  for (; *line != '\0'; ++line)
    if (!ini_isblank(static_cast<unsigned char>(*line))) return false;
  return true;
}

// Lines of standard input, each cut to MESSAGE_SIZE - 1 bytes (the rest of a
// longer line is read and dropped), without its "\n" or "\r\n".
class InputLines {
 public:
  // Next line into Line; false at the end of the input or on a read error
  // (failed() tells which).
  bool next(char (&line)[MESSAGE_SIZE]) {
    size_t length = 0;
    bool any = false;
    for (;;) {
      if (head_ == tail_ && !fill()) {
        if (!any) return false;
        break;  // a last line without "\n"
      }
      any = true;
      const char c = chunk_[head_++];
      if (c == '\n') break;
      if (length + 1 < sizeof line) line[length++] = c;
    }
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = '\0';
    return true;
  }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  bool fill() {
    ssize_t n;
    do n = read(STDIN_FILENO, chunk_, sizeof chunk_);
    while (n < 0 && errno == EINTR);
    if (n < 0) error_ = errno;
    head_ = 0;
    tail_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n > 0;
  }

  char chunk_[INPUT_CHUNK];
  size_t head_ = 0, tail_ = 0;
  int error_ = 0;
};

int add_from_input(const Options &o) {
  InputLines input;
  char line[MESSAGE_SIZE];
  while (input.next(line)) {
    if (is_blank_line(line)) continue;
    const int status = store(o, line);
    if (status != EXIT_DONE) return status;
  }
  if (input.failed()) {
    std::fprintf(stderr, "eventlog: standard input: %s\n", std::strerror(input.error()));
    return EXIT_TROUBLE;
  }
  return EXIT_DONE;
}

enum LongOnly { OPT_HELP = 256 };

const struct option OPTIONS[] = {{"dir", required_argument, nullptr, 'd'},
                                 {"source", required_argument, nullptr, 's'},
                                 {"help", no_argument, nullptr, OPT_HELP},
                                 {nullptr, 0, nullptr, 0}};

// Returns -1 when parsed (optind then at the first word), else the exit
// status to end with. Options stop at the first word: a message may begin
// with "-" after "--".
int parse(int argc, char **argv, Options &o) {
  optind = 1;
  opterr = 0;
  int c;
  char name[3];
  while ((c = getopt_long(argc, argv, "+:d:s:h", OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'd': o.dir = optarg; break;
      case 's': o.source = optarg; break;
      case 'h':
      case OPT_HELP:
        std::fputs(USAGE, stdout);
        std::fputs(HELP, stdout);
        return EXIT_DONE;
      case ':': return usage_error("add", "missing argument of", refused_option(argv, name));
      default: return usage_error("add", "unknown option", refused_option(argv, name));
    }
  }
  if (o.dir[0] == '\0') return usage_error("add", "the directory is empty", nullptr);
  if (!eventlog_path(o.live, sizeof o.live, o.dir, EVENTLOG_LIVE_LOG)) {
    std::fprintf(stderr, "eventlog: %s: cannot add the entry: %s\n", o.dir,
                 std::strerror(ENAMETOOLONG));
    return EXIT_TROUBLE;
  }
  return -1;
}

}  // namespace

extern "C" int eventlog_add_main(int argc, char **argv) {
  Options o;
  const int parsed = parse(argc, argv, o);
  if (parsed >= 0) return parsed;
  if (o.source == nullptr) {
    eventlog_device_name(nullptr, o.device, sizeof o.device);
    o.source = o.device;
  }
  if (optind >= argc) return add_from_input(o);
  char message[MESSAGE_SIZE];
  join_words(argv + optind, argc - optind, message);
  return store(o, message);
}
