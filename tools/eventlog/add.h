/*
 * add.h - the adding subcommand of the eventlog command. It takes the
 * arguments from the subcommand's name on (argv[0] is "add") and returns the
 * exit status: 0 every entry stored, 2 a usage error or an entry that could
 * not be stored, with one line on standard error.
 */
#ifndef EVENTLOG_ADD_H
#define EVENTLOG_ADD_H

#ifdef __cplusplus
extern "C" {
#endif

/* eventlog add: entries from the words given, or one per line of input. */
int eventlog_add_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* EVENTLOG_ADD_H */
