/*
 * show.h - the reading subcommands of the eventlog command. Each takes the
 * arguments from the subcommand's name on (argv[0] is "show" or "days") and
 * returns the exit status: 0 done (whether or not there were entries), 2 a
 * usage error or a file or directory that cannot be read, with one line on
 * standard error.
 */
#ifndef EVENTLOG_SHOW_H
#define EVENTLOG_SHOW_H

#ifdef __cplusplus
extern "C" {
#endif

/* eventlog show: the entries of the day logs and the live log. */
int eventlog_show_main(int argc, char **argv);

/* eventlog days: the day logs with their entry counts, newest first. */
int eventlog_days_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* EVENTLOG_SHOW_H */
