// cli.h - what the eventlog command's subcommands share: their exit
// statuses and how they report a usage error.
#ifndef EVENTLOG_CLI_H
#define EVENTLOG_CLI_H

namespace evcli {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_TROUBLE = 2;  // usage error, or a file that cannot be read or written

// The option getopt_long refused: "-x" for a short one (in Buffer), else
// the word itself.
const char *refused_option(char **argv, char (&buffer)[3]);

// Prints "eventlog: COMMAND: WHAT[ ARG] (see eventlog COMMAND --help)" on
// standard error and returns EXIT_TROUBLE.
int usage_error(const char *command, const char *what, const char *arg);

}  // namespace evcli

#endif
