// eventlog_internal.h - pieces of the event log library shared with the
// service and the tests. Not installed; other programs use eventlog.h.
#ifndef EVENTLOG_INTERNAL_H
#define EVENTLOG_INTERNAL_H

#include <cstddef>
#include <ctime>

#include "eventlog.h"

namespace evlog {

// Buffer of an entry line as the service builds its boot entry: with
// localtime's fields the longest is 24 + 99 + 2 + 127 = 252 characters.
constexpr int LINE_SIZE = 256;

// The entry line of When, Source and Message, made by snprintf into Line of
// Size bytes: nothing replaced, nothing cut but what does not fit. Returns
// what snprintf returns.
int format_line(char *line, size_t size, const struct tm &when, const char *source,
                const char *message);

// Stores Line, exactly as given, as the next entry of the live log of Dir
// (null or "": the default): the counter is read, raised and the line
// stored under one hold of the update lock, at a position no entry holds.
// 1 when stored and synced, 0 with errno set (nothing added).
int store_entry(const char *dir, const char *line);

// eventlog_add_in with the time stamp When instead of the clock's.
int add_at(const char *dir, const char *source, const char *message, const struct tm &when);

}  // namespace evlog

#endif
