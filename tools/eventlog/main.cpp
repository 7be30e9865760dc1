// eventlog - the event log's command: one subcommand per task, each with
// its own options and --help.
//
// The program runs without libstdc++: no iostream, no std::string, no new.
#include <cstdio>
#include <cstring>

#include "add.h"
#include "cli.h"
#include "show.h"

#ifndef EVENTLOG_TOOL_VERSION
#define EVENTLOG_TOOL_VERSION "unknown"
#endif

namespace {

using evcli::EXIT_DONE;
using evcli::EXIT_TROUBLE;

struct Subcommand {
  const char *name;
  int (*run)(int argc, char **argv);
  const char *summary;
};

// Both the usage text and the dispatch in main read this table, so a new row is enough to add a
// subcommand; a name over six characters breaks the column of summaries.
const Subcommand SUBCOMMANDS[] = {
    {"add", eventlog_add_main, "add an entry, or one per line of standard input"},
    {"show", eventlog_show_main, "print the entries, oldest first; -f follows new ones"},
    {"days", eventlog_days_main, "list the day logs with their entry counts, newest first"},
};

void usage(FILE *to) {
  std::fputs("usage: eventlog COMMAND [OPTIONS]   (eventlog COMMAND --help)\n\n", to);
  for (const Subcommand &s : SUBCOMMANDS) std::fprintf(to, "  %-6s %s\n", s.name, s.summary);
  std::fputs("\nExit status: 0 done; 2 usage error, or a file that cannot be read or written.\n", to);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    usage(stderr);
    return EXIT_TROUBLE;
  }
  const char *name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    usage(stdout);
    // Buffered output may fail only when it is written out, so the flush decides the status: a
    // full disk gives 2, not 0.
    return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_TROUBLE;
  }
  if (std::strcmp(name, "--version") == 0) {
    std::printf("eventlog %s\n", EVENTLOG_TOOL_VERSION);
    return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_TROUBLE;
  }
  // The subcommand's name becomes its argv[0], which getopt_long skips by starting at optind 1:
  // "eventlog add -s x hi" has argc 5 here and arrives as 4 words from "add" on. The name must
  // match in full.
  for (const Subcommand &s : SUBCOMMANDS)
    if (std::strcmp(name, s.name) == 0) return s.run(argc - 1, argv + 1);
  std::fprintf(stderr, "eventlog: unknown command %s (see eventlog --help)\n", name);
  return EXIT_TROUBLE;
}
