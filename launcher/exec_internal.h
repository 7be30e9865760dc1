/*
 * exec_internal.h - the pure steps of execute, for tests and fuzzers that
 * must not start processes.
 */
#ifndef LAUNCHER_EXEC_INTERNAL_H
#define LAUNCHER_EXEC_INTERNAL_H

#include "exec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command buffer: EXEC_COMMAND_MAX characters and their terminating NUL. */
#define EXEC_COMMAND_SIZE (EXEC_COMMAND_MAX + 1)
/* Argument list: EXEC_ARGS_MAX entries and the null entry after them. */
#define EXEC_ARGV_SIZE (EXEC_ARGS_MAX + 1)
/* Descriptor limit assumed when the system reports none. */
#define EXEC_DEFAULT_OPEN_MAX 1024

/*
 * exec_expand - step 1 of execute: expand command (non-null) into buf.
 * Writes nothing outside buf[0..EXEC_COMMAND_MAX]; buf is always
 * NUL-terminated. Returns the length of the text in buf (0..255).
 */
int exec_expand(const char *command, char buf[EXEC_COMMAND_SIZE]);

/*
 * exec_split - step 2 of execute: split buf in place into words, writing a
 * NUL over each space or tab that ends one. buf must hold a NUL within its
 * EXEC_COMMAND_SIZE bytes, as exec_expand leaves it. Stores the start of the
 * first EXEC_ARGS_MAX words in argv and a null entry after the last one
 * stored (argv[0] is null for an empty or all-blank text). Returns the
 * number of words stored (0..15).
 */
int exec_split(char buf[EXEC_COMMAND_SIZE], char *argv[EXEC_ARGV_SIZE]);

/*
 * exec_close_upto - close every descriptor from 3 up to and including last,
 * ignoring failures; nothing when last is below 3. try_range 0 skips the
 * single-call kernel interface and closes one descriptor at a time, so tests
 * can drive both ways. Makes system calls only, so it is safe between vfork
 * and exec.
 */
void exec_close_upto(long last, int try_range);

#ifdef __cplusplus
}
#endif

#endif /* LAUNCHER_EXEC_INTERNAL_H */
