/*
 * vclock.c - a virtual clock for running the log keeper off the device.
 *
 * Loaded with LD_PRELOAD, it replaces time() and sleep(): time() reads the
 * virtual clock and sleep(s) advances it by s seconds, so that boots,
 * midnights and months pass in milliseconds. It must be built with the
 * same time_t as the program: on a 32-bit target with 64-bit times the C
 * library's header gives time() another symbol, and this definition takes
 * that symbol too. localtime() keeps working, as
 * it only converts the value it is given (set TZ, e.g. TZ=UTC, for stable
 * dates). Nothing else is replaced. The library is configured only through
 * these environment variables; the service itself reads none:
 *
 *   VCLOCK_START=T          the clock's first reading (seconds since the
 *                           Epoch; default 0, a clock that is not set)
 *   VCLOCK_SET=K=T[,K=T]... when the K-th sleep (counting from 1) returns,
 *                           the clock reads T: a clock set by hand
 *   VCLOCK_STOP_AFTER=N     the N-th sleep ends the process instead
 *   VCLOCK_STOP_AT=T        the sleep that would carry the clock past T ends
 *                           the process instead (readings at T still happen)
 *   VCLOCK_RATE=R           virtual seconds per real second; each sleep
 *                           really waits s / R seconds (default 0: no wait)
 *   VCLOCK_TRACE=1          writes "time T", "sleep S T" (T as the sleep
 *                           returns) and "stop T" lines to standard error
 *
 * The process is ended with _exit(VCLOCK_EXIT_STATUS): nothing is flushed
 * for it, so output that the program did not flush itself is lost, as when a
 * real service is killed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define VCLOCK_EXIT_STATUS 42
#define VCLOCK_MAX_SETS 16

static int g_ready;
static long long g_now;
static long long g_sleeps; /* sleeps that have returned */
static long long g_stop_after = -1;
static long long g_stop_at = -1;
static int g_stop_at_given;
static double g_rate;
static int g_trace;
static int g_sets;
static long long g_set_after[VCLOCK_MAX_SETS];
static long long g_set_to[VCLOCK_MAX_SETS];

static long long env_number(const char *name, long long fallback, int *given) {
  const char *text = getenv(name);
  if (given) *given = 0;
  if (text == NULL || *text == '\0') return fallback;
  if (given) *given = 1;
  return strtoll(text, NULL, 10);
}

static void parse_sets(const char *text) {
  while (text != NULL && *text != '\0' && g_sets < VCLOCK_MAX_SETS) {
    char *end = NULL;
    const long long after = strtoll(text, &end, 10);
    if (end == text || *end != '=') return;
    text = end + 1;
    const long long to = strtoll(text, &end, 10);
    if (end == text) return;
    g_set_after[g_sets] = after;
    g_set_to[g_sets] = to;
    ++g_sets;
    text = *end == ',' ? end + 1 : NULL;
  }
}

static void set_up(void) {
  if (g_ready) return;
  g_ready = 1;
  g_now = env_number("VCLOCK_START", 0, NULL);
  g_stop_after = env_number("VCLOCK_STOP_AFTER", -1, NULL);
  g_stop_at = env_number("VCLOCK_STOP_AT", -1, &g_stop_at_given);
  const char *rate = getenv("VCLOCK_RATE");
  g_rate = rate != NULL ? strtod(rate, NULL) : 0.0;
  const char *trace = getenv("VCLOCK_TRACE");
  g_trace = trace != NULL && strcmp(trace, "1") == 0;
  parse_sets(getenv("VCLOCK_SET"));
}

/* stdio is the program's: the trace goes straight to the descriptor. */
static void trace(const char *what, long long a, long long b, int both) {
  if (!g_trace) return;
  char line[96];
  const int n = both ? snprintf(line, sizeof line, "%s %lld %lld\n", what, a, b)
                     : snprintf(line, sizeof line, "%s %lld\n", what, a);
  if (n > 0) {
    const ssize_t ignored = write(STDERR_FILENO, line, (size_t)n);
    (void)ignored;
  }
}

static void stop(void) {
  trace("stop", g_now, 0, 0);
  _exit(VCLOCK_EXIT_STATUS);
}

static void real_wait(unsigned int seconds) {
  if (g_rate <= 0.0) return;
  const double real = (double)seconds / g_rate;
  struct timespec left;
  left.tv_sec = (time_t)real;
  left.tv_nsec = (long)((real - (double)left.tv_sec) * 1e9);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

time_t time(time_t *result) {
  set_up();
  trace("time", g_now, 0, 0);
  if (result != NULL) *result = (time_t)g_now;
  return (time_t)g_now;
}

unsigned int sleep(unsigned int seconds) {
  set_up();
  if (g_stop_after >= 0 && g_sleeps + 1 >= g_stop_after) stop();
  if (g_stop_at_given && g_now + (long long)seconds > g_stop_at) stop();
  real_wait(seconds);
  g_now += seconds;
  ++g_sleeps;
  for (int i = 0; i < g_sets; ++i)
    if (g_set_after[i] == g_sleeps) g_now = g_set_to[i];
  trace("sleep", seconds, g_now, 1);
  return 0;
}
