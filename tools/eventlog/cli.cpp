/*
 * Turns what getopt_long leaves in optopt and optind into the one-line usage error that the
 * subcommands print.
 */
#include "cli.h"

#include <cstdio>
#include <getopt.h>

namespace evcli {

const char *refused_option(char **argv, char (&buffer)[3]) {
  // Long-only options have values from 256 up, which fit no "-x", so they are named by their word.
  if (optopt > 0 && optopt < 256) {
    buffer[0] = '-';
    buffer[1] = static_cast<char>(optopt);
    buffer[2] = '\0';
    return buffer;
  }
  return argv[optind - 1];
}

int usage_error(const char *command, const char *what, const char *arg) {
  std::fprintf(stderr, "eventlog: %s: %s%s%s (see eventlog %s --help)\n", command, what,
               arg != nullptr ? " " : "", arg != nullptr ? arg : "", command);
  return EXIT_TROUBLE;
}

}  // namespace evcli
