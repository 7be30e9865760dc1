/*
 * eventlog.h - the device's event log: its files, its entry line, and the
 * call that adds an entry.
 *
 * Files (all INI files, read and written through the INI store; names,
 * sections, keys and the entry line are defined in format.h), in one log
 * directory, EVENTLOG_DIR unless a call names another:
 *   status.log      the live log: [status] top=N, the number of positions
 *                   handed out, and [log] itemK=ENTRY for each position K
 *                   below N that holds an entry
 *   YYYYMMDD.log    a day log: the same shape, holding the entries of one
 *                   past day, moved there by the archiving pass of backuplog
 *   index.log       the day index: [status] top, [log] itemK=YYYY/MM/DD for
 *                   each day log entered
 *
 * An entry line is "YYYY/MM/DD - HH:MM:SS : SOURCE: message", stamped with
 * the local time. Archiving keeps the first EVENTLOG_ARCHIVED_MAX bytes of it.
 *
 * Adding an entry (eventlog_add and its variants):
 *   - Reading the counter N, storing N + 1 and storing the entry as itemN are
 *     one step under the INI store's update lock of the log directory: two
 *     writers never take the same position, and the archiving pass, which
 *     removes an emptied live log under the same lock, never sees half of it.
 *   - An entry never replaces another. When position N is taken (the
 *     counter was set back, by hand or by a crash) or the counter is not a
 *     number from 0 to 2147483646, the entry takes the position after the
 *     highest one present and the counter is repaired to follow it.
 *   - The cost does not grow with the live log: the entry line is appended
 *     at the end of the file in place, and the counter overwritten in place
 *     while its length holds. The highest position is read from the file's
 *     last line, which holds it as long as [log] is the live log's last
 *     section and its keys stand in position order, as every program of the
 *     event log leaves them; a file whose last line is not an entry (edited
 *     by hand, say) is read whole to find it.
 *   - Bad input is made safe, never refused: a null or blank source becomes
 *     EVENTLOG_BLANK_SOURCE; a source keeps at most EVENTLOG_SOURCE_MAX bytes
 *     without blanks at its ends; every control byte (1 to 31 and 127: CR,
 *     LF and TAB among them) becomes a space; a null message is an empty
 *     one; the line is cut to EVENTLOG_ARCHIVED_MAX bytes, never inside a UTF-8
 *     character. The entry then reads back exactly as stored (quotes, ";"
 *     and "#" included) and reaches its day log unchanged.
 *   - Result 1: the entry is stored and on disk (synced). Result 0: nothing
 *     was added and errno tells why, for example ENOENT (no log directory),
 *     EACCES (no rights), ENOSPC (full disk), ENAMETOOLONG (the live log's
 *     path does not fit the store's 511 bytes), EOVERFLOW (no position left
 *     below 2147483647); the files are then as they were. Only a device
 *     that fails to sync and then fails the undo as well can leave the
 *     counter raised (an empty position, which the archiving pass reports
 *     and steps over) or the entry stored after all, whole.
 * Each call opens, locks and closes the files itself, keeps nothing between
 * calls and allocates no memory. Reading the log's files: reader.h.
 */
#ifndef EVENTLOG_EVENTLOG_H
#define EVENTLOG_EVENTLOG_H

#include "format.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Adding entries ---- */

/*
 * eventlog_add - add the entry "<local time> : source: message" to the live
 * log of EVENTLOG_DIR. Returns 1 when stored and synced, 0 with errno set
 * otherwise (see above).
 */
int eventlog_add(const char *source, const char *message);

/*
 * eventlog_add_in - the same in the log directory dir (null or "": the
 * default). The live log is dir/status.log; the directory must exist.
 */
int eventlog_add_in(const char *dir, const char *source, const char *message);

/*
 * eventlog_addf - eventlog_add with the message made by vsnprintf from
 * format and the arguments (only its first EVENTLOG_ARCHIVED_MAX bytes can
 * matter). A null format gives an empty message.
 */
int eventlog_addf(const char *source, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- The device ---- */

/*
 * eventlog_device_name - the device's name as its boot entry takes it: key L
 * of the unnamed section of settings_file (null: EVENTLOG_SETTINGS_FILE),
 * at most EVENTLOG_SOURCE_MAX bytes, without leading blanks;
 * EVENTLOG_DEFAULT_SOURCE when the file or key is missing;
 * EVENTLOG_BLANK_SOURCE when nothing else is left. Returns the length left
 * in buffer (cut to size - 1), 0 when buffer is null or size <= 0.
 */
int eventlog_device_name(const char *settings_file, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif /* EVENTLOG_EVENTLOG_H */
