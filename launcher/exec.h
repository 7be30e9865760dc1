/*
 * exec.h - start a program as a detached daemon from one command line.
 *
 * There is no shell: no globbing, no redirection, no pipes, and no search
 * along a program path list. Nothing is allocated on the heap, nothing is
 * printed, and nothing persists between calls. No lock is taken.
 *
 * The started program runs in a session of its own and is not a child of
 * the caller. Its descriptors 0, 1 and 2 are on "/dev/null" (see make_daemon
 * for a caller that has one of them closed), descriptors 3 up to and
 * including the descriptor limit are closed, its working directory is "/",
 * its file-creation mask is 0, and it gets the caller's environment. It
 * starts with no signal blocked and every signal at its default disposition,
 * whatever the caller blocks or ignores.
 *
 * Both calls block the calling thread until the program has replaced the
 * daemon's process image or has failed to; they never wait for the
 * program's run. Until then the two intermediate processes run in the
 * caller's memory (vfork); none of the caller's signal handlers runs in
 * them. For that, the calling thread has every signal blocked from the
 * first process creation until the intermediate process has been reaped: a
 * signal that arrives meanwhile is delivered once the call has put the
 * caller's own mask back. The caller's mask and signal handlers are as they
 * were when either call returns.
 */
#ifndef LAUNCHER_EXEC_H
#define LAUNCHER_EXEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest expanded command line kept, in characters; the rest is dropped. */
#define EXEC_COMMAND_MAX 255
/* Most arguments passed to the program, its path included. */
#define EXEC_ARGS_MAX 15

/*
 * execute - expand, split and start one command line.
 *
 * command: a NUL-terminated text, only read, of any length and any bytes.
 * A null command is a broken precondition: the process stops with the
 * assertion message "command != NULL", in every build type.
 *
 * 1. Expansion. Each "${NAME}" is replaced by the value of the environment
 *    variable NAME, in a single pass: a value is copied as it is, even when
 *    it holds "${" itself. An unset variable and the empty reference "${}"
 *    expand to nothing. A reference without its "}" takes the rest of the
 *    line as its name. A "$" not followed by "{", and any "}" outside a
 *    reference, stay literal. There is no escape for a literal "${".
 *    The result keeps at most EXEC_COMMAND_MAX (255) characters: plain
 *    characters and values beyond that are dropped, and a name is cut to the
 *    room left (a reference met with no room left adds nothing).
 * 2. Splitting. Words are separated by runs of blanks (bytes 1..32), but a
 *    word ends only at a space or a tab outside double quotes: any other
 *    blank (newline, carriage return, ...) stays inside the word it follows.
 *    A double quote flips the quoted state and stays in the word; an
 *    unclosed quote lets the last word run to the end. Only the first
 *    EXEC_ARGS_MAX (15) words are kept; the rest are dropped silently.
 * 3. The first word is the program path (relative paths are taken from
 *    "/"), and all words are its arguments, the first one included.
 *
 * Result: that of make_daemon. An empty or all-blank command line has no
 * program path and gives -1.
 */
int execute(const char *command);

/*
 * make_daemon - start the program file path with the arguments argv, a list
 * of NUL-terminated texts ended by a null entry.
 *
 * path is handed to the kernel unchanged after the daemon's working
 * directory has become "/": a relative path is taken from "/", never from
 * the caller's working directory, and never searched along a path list.
 *
 * Standard descriptors: when the caller has descriptors 0 to 2 open, all
 * three end up on "/dev/null". When the caller has descriptor 0 closed,
 * "/dev/null" is obtained as descriptor 0 and closed again, so the program
 * starts with 0 closed and 1 and 2 as the caller had them (likewise for the
 * lowest closed standard descriptor in general). When "/dev/null" cannot be
 * opened, descriptors 0 to 2 stay as inherited.
 *
 * Result:
 *    0  the program has replaced the daemon's image. It may have ended
 *       since; its own exit status is never known to the caller.
 *   -1  a process could not be created, the intermediate process did not
 *       end with exit status 0 (it was killed by a signal, say), the wait
 *       for it failed (for instance because the caller ignores SIGCHLD; a
 *       wait interrupted by a signal is resumed),
 *       the program could not be started (no such file, not executable, a
 *       null path or a null argv), or the caller had no two descriptors
 *       free for the pipe that carries that answer back.
 *
 * The answer comes over a close-on-exec pipe, not through the memory that
 * vfork shares, so it is right also where vfork is emulated by fork (as
 * user-mode emulators do); there the call still returns only once the
 * program has been reached or the daemon has failed. The pipe is closed
 * again before the call returns and never reaches the program.
 *
 * Either result may leave errno changed: the intermediate processes share
 * the caller's memory, its errno included.
 */
int make_daemon(const char *path, char *const argv[]);

#ifdef __cplusplus
}
#endif

#endif /* LAUNCHER_EXEC_H */
