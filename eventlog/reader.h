/*
 * reader.h - reading the event log's files (format.h) in constant memory:
 * entry lines taken apart, the entries of one file in their order, and the
 * day logs of a directory in date order. Nothing is allocated on the heap;
 * every file is read through the INI store (inifile.h), under its shared
 * lock, and closed before the call returns.
 *
 * A day is written as the number a day log is named with: year * 10000 +
 * month * 100 + day (20210604 for 20210604.log).
 */
#ifndef EVENTLOG_READER_H
#define EVENTLOG_READER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An entry line taken apart. Source and Message point into the line. */
typedef struct EVENTLOG_ENTRY {
  int Parsed; /* 1: the fields below hold; 0: the line is not in the form */
  int Year, Month, Day, Hour, Minute, Second;
  const char *Source;
  size_t SourceLength;
  const char *Message;
  size_t MessageLength;
} EVENTLOG_ENTRY;

/*
 * eventlog_parse_entry - take Line apart as "YYYY/MM/DD - HH:MM:SS : SOURCE:
 * message": a four-digit year, two-digit month 01-12, day 01-31, hour 00-23,
 * minute 00-59, second 00-60; SOURCE runs to the first ": " after the time
 * (it may be empty), the message is the rest. Returns Entry->Parsed: 1, or 0
 * with every field zero or null when Line is in another form.
 * Line and Entry must not be null.
 */
int eventlog_parse_entry(const char *Line, EVENTLOG_ENTRY *Entry);

/*
 * eventlog_filing_day - the day log the daily pass moves Line into: the date
 * read from the start of Line with EVENTLOG_ENTRY_DATE_FORMAT, as a day.
 * Returns -1 when the pass would find no date (and delete the entry), or
 * when the name it would make is not 8 digits and ".log".
 */
long eventlog_filing_day(const char *Line);

/* eventlog_day_of_name - the day of a day log's file name (8 digits and
 * ".log", nothing else), or -1 for any other name. */
long eventlog_day_of_name(const char *Name);

/* eventlog_position_of_key - the position of an entry key ("item" in any
 * case, then a decimal number without sign or leading zeros, as the store
 * finds "item%ld"), or -1 for any other key. */
long eventlog_position_of_key(const char *Key);

/* eventlog_path, eventlog_day_path - Dir, a "/" unless Dir ends in one, and
 * the name (Name, or the day log's name of Day) into Buffer of Size bytes.
 * Return 1, or 0 when it does not fit (Buffer then holds ""). */
int eventlog_path(char *Buffer, size_t Size, const char *Dir, const char *Name);
int eventlog_day_path(char *Buffer, size_t Size, const char *Dir, long Day);

/* Results of eventlog_walk. */
#define EVENTLOG_WALKED 1
#define EVENTLOG_MISSING 0
#define EVENTLOG_UNREADABLE (-1) /* errno holds the reason */
#define EVENTLOG_NOT_A_FILE (-2) /* not a regular file: never opened */

/* Called for every key line of section "log", in file order, with the key,
 * its position (eventlog_position_of_key) and the entry line as the store
 * reads it (quotes and comments removed). The texts live only during the
 * call. Return non-zero to go on, 0 to stop. */
typedef int (*EVENTLOG_WALK_CALLBACK)(const char *Key, long Position,
                                      const char *Line, void *UserData);

/*
 * eventlog_walk - walk the entries of the log file Path (a live log or a day
 * log) in one scan under the file's shared lock. A Path that is not a
 * regular file is not opened (a FIFO would block). When Top is not null it
 * receives the counter [status] top (its first occurrence, read as a
 * decimal number), or 0 when the file has none.
 * Returns EVENTLOG_WALKED, EVENTLOG_MISSING (no such file; Callback is not
 * called), EVENTLOG_UNREADABLE or EVENTLOG_NOT_A_FILE.
 */
int eventlog_walk(const char *Path, EVENTLOG_WALK_CALLBACK Callback, void *UserData,
                  long *Top);

/* Day logs handed out per scan of the directory. */
#define EVENTLOG_DAY_BATCH 32

/* The day logs of a directory, in date order; see eventlog_days_next. */
typedef struct EVENTLOG_DAYS {
  const char *Dir;
  long First, Last;  /* days from First to Last, both included */
  int NewestFirst;
  int Started;       /* a day has been handed out: Done is valid */
  long Done;         /* the last day handed out */
  int Count, Next;   /* Batch[Next .. Count-1] are still to hand out */
  int Complete;      /* the last scan found no day beyond the batch */
  long Batch[EVENTLOG_DAY_BATCH];
} EVENTLOG_DAYS;

/* eventlog_days_begin - set up Days for the day logs of Dir (kept as given,
 * not copied) dated First to Last, oldest first or NewestFirst. */
void eventlog_days_begin(EVENTLOG_DAYS *Days, const char *Dir, long First, long Last,
                         int NewestFirst);

/*
 * eventlog_days_next - the next day log's day into *Day. Returns 1, 0 when
 * there is none left, -1 when the directory cannot be read (errno).
 * Each scan of the directory takes the next EVENTLOG_DAY_BATCH days beyond
 * the last one handed out, so memory stays fixed whatever the number of day
 * logs; a directory of D day logs is read about D / EVENTLOG_DAY_BATCH + 1
 * times. A day log created behind the last day handed out is not seen.
 */
int eventlog_days_next(EVENTLOG_DAYS *Days, long *Day);

#ifdef __cplusplus
}
#endif

#endif /* EVENTLOG_READER_H */
