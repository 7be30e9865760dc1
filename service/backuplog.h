/*
 * backuplog.h - the log keeper service.
 *
 * The shipped program `backuplog` takes no arguments and reads no
 * environment. It sleeps 60 seconds, reads the clock once, runs the archiving
 * pass when the clock is set (a year after 2000), writes the boot entry (or
 * uses up the restart flag), and then checks the clock every 30 seconds for
 * ever, running the pass at the first check after the day of the month
 * changed. Its only output is "Empty line at itemN\n" on standard output,
 * flushed line by line, for each empty position of the live log a pass sees
 * (up to the highest key present and 1,000 beyond it; a longer run beyond it
 * is one line "Empty lines at itemA to itemB\n"); after the first sleep it
 * warns once on standard error when /www/log/ or the boot message is
 * missing.
 *
 * Files (all INI files, read and written through the store only):
 *   /kiv/settings.inf    unnamed section: restart (flag), L (originator)
 *   /kiv/messages.conf   [system] boot: the boot message
 *   /www/log/status.log  the live log: [status] top, [log] itemN
 *   /www/log/YYYYMMDD.log  day logs, same shape as the live log
 *   /www/log/index.log   the day index: [status] top, [log] itemN=YYYY/MM/DD
 *
 * The functions below are the pieces `main` is made of. With
 * BACKUPLOG_TESTING defined, the same source builds an object for the tests
 * in which every fixed path is taken below a root directory set with
 * backuplog_set_root(), and a phase hook can be set; the shipped program has
 * neither.
 */
#ifndef BACKUPLOG_H
#define BACKUPLOG_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Last day value while no pass has run because the clock was not set. */
#define BACKUPLOG_NO_DAY (-1)

/*
 * run_backups - the archiving pass for the day Today (local broken-down time,
 * only read): 1 migrate every live log entry not of Today into its day log,
 * 2 delete the live log when it holds no entry, 3 trim the day index to its
 * 30 newest entries, 4 sweep day logs 93 or more day numbers old.
 * Today must not be null.
 * The files it leaves, and what it prints, are those the four phases give
 * applied position by position and change by change; but it reads the live
 * log by walks of its log section and writes each file once: each day log
 * with its counter and all its new entries, the index with all new day
 * logs, the live log without every entry moved or dropped (or not at all
 * when nothing of it stays), per sweep of up to four days' entries. It
 * writes the index first, then the day logs, then the live log, so that a
 * pass cut short by a kill or a power cut at any moment is completed by the
 * next one: no entry lost, none moved twice. Fixed memory: no heap but the
 * directory stream of phase 4, and at most about 45 KB of stack (the state
 * of five batched updates, INI_BATCH_SIZE each, under a walk of the live
 * log with its read chunk), 52 KB for a live log whose keys are out of
 * order.
 * With BACKUPLOG_TESTING, the phase hook is called before phases 1, 2 (the
 * walk of phase 1 made, before the update lock is taken for phases 1 and 2),
 * 3 and 4.
 */
void run_backups(const struct tm *Today);

/*
 * backuplog_start_up - everything the program does at start after its first
 * sleep and clock reading Now: the pass when the clock is set, then the
 * restart flag or the boot entry stamped with Now.
 * Returns the last day for backuplog_check: Now's tm_mday when a pass ran,
 * else BACKUPLOG_NO_DAY.
 */
int backuplog_start_up(const struct tm *Now);

/*
 * backuplog_check - one check of the main loop with the clock reading Now:
 * runs the pass when the clock is set and Now's day of the month differs
 * from *LastDay, and then stores that day in *LastDay.
 * Returns 1 when a pass ran, else 0.
 */
int backuplog_check(const struct tm *Now, int *LastDay);

#ifdef BACKUPLOG_TESTING
/* Root directory put before every fixed path ("" or null: none). Returns 1,
 * or 0 when Root is too long (the root is then unchanged). */
int backuplog_set_root(const char *Root);

/* Called by run_backups before phase 1..4 with the phase number; null: none. */
typedef void (*backuplog_phase_hook)(int Phase);
void backuplog_set_phase_hook(backuplog_phase_hook Hook);
#endif

#ifdef __cplusplus
}
#endif

#endif /* BACKUPLOG_H */
