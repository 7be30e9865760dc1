/*
 * format.h - the event log's files: the one definition of their names, their
 * sections and keys, and the entry line. Everything that reads or writes the
 * log takes these from here.
 *
 *   DIR/status.log     the live log: [status] top, the number of positions
 *                      handed out; [log] itemN = entry line, N a position
 *   DIR/YYYYMMDD.log   a day log: same shape, the entries of one day in the
 *                      order the daily pass moved them there
 *   DIR/index.log      the day index: [status] top; [log] itemN = YYYY/MM/DD
 *
 * An entry line is "YYYY/MM/DD - HH:MM:SS : SOURCE: message", local time of
 * the device without a zone. The pass files an entry under the date it reads
 * from the line's start with EVENTLOG_ENTRY_DATE_FORMAT (sscanf), and keeps
 * at most EVENTLOG_ARCHIVED_MAX characters of it in the day log.
 *
 * C-compatible: macros only.
 */
#ifndef EVENTLOG_FORMAT_H
#define EVENTLOG_FORMAT_H

/* Log directory of the device. */
#define EVENTLOG_DIR "/www/log/"
/* File names inside it. */
#define EVENTLOG_LIVE_LOG "status.log"
#define EVENTLOG_DAY_INDEX "index.log"

/* Sections and keys, common to the three kinds of file. */
#define EVENTLOG_STATUS_SECTION "status"
#define EVENTLOG_COUNTER_KEY "top"
#define EVENTLOG_LOG_SECTION "log"
/* Key of the entry at a position: "item" and the position in decimal, no
 * leading zeros. */
#define EVENTLOG_ITEM_PREFIX "item"
#define EVENTLOG_ITEM_FORMAT "item%ld"

/* Entry line, from the local broken-down time, the source and the message. */
#define EVENTLOG_ENTRY_FORMAT "%04d/%02d/%02d - %02d:%02d:%02d : %s: %s"
/* Its pieces, as a reader takes the line apart: the date "YYYY/MM/DD", the
 * time "HH:MM:SS", and the separators between date, time, source and
 * message. With a four-digit year the prefix up to the source is
 * 10 + 3 + 8 + 3 = 24 characters. */
#define EVENTLOG_DATE_SEPARATOR '/'
#define EVENTLOG_TIME_SEPARATOR ':'
#define EVENTLOG_AFTER_DATE " - "
#define EVENTLOG_AFTER_TIME " : "
#define EVENTLOG_AFTER_SOURCE ": "
/* The date that decides an entry's day log, read back by the pass. */
#define EVENTLOG_ENTRY_DATE_FORMAT "%04d/%02d/%02d"
/* Characters of an entry that the pass copies into its day log. */
#define EVENTLOG_ARCHIVED_MAX 199

/* Day log name: "%04d%02d%02d" (8 digits) and ".log". */
#define EVENTLOG_DAY_LOG_FORMAT "%04d%02d%02d.log"
#define EVENTLOG_DAY_DIGITS 8
#define EVENTLOG_DAY_LOG_SUFFIX ".log"
/* A value of the day index. */
#define EVENTLOG_INDEX_DATE_FORMAT "%04d/%02d/%02d"

/* Counters are signed 32-bit: the highest position is one below this. */
#define EVENTLOG_COUNTER_MAX 2147483647L

/* The source of an entry: at most this many characters (the device's name
 * is read into 100 bytes). The device's own entries take its name from key
 * EVENTLOG_SOURCE_KEY before any section of EVENTLOG_SETTINGS_FILE, the
 * default when the key is missing, the blank name when its value is blank. */
#define EVENTLOG_SOURCE_MAX 99
#define EVENTLOG_SETTINGS_FILE "/kiv/settings.inf"
#define EVENTLOG_SOURCE_KEY "L"
#define EVENTLOG_DEFAULT_SOURCE "SPARE-PID-KIV"
#define EVENTLOG_BLANK_SOURCE "anonymous"

#endif /* EVENTLOG_FORMAT_H */
