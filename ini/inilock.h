/*
 * inilock.h - the store's update lock, for callers that must make a check
 * and an action atomic against every ini_puts on the same directory.
 *
 * ini_puts serialises whole updates (lookup to rename) with an exclusive
 * flock on the directory that holds the file. A caller can take that same
 * lock to, say, re-check a file and delete it without an update slipping in
 * between. While holding it the caller may read files of that directory
 * with the ini_get* calls, but must not call ini_puts on any of them: that
 * call would wait for the lock the caller holds.
 */
#ifndef INILOCK_H
#define INILOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * ini_lock_updates - block until the update lock of Filename's directory is
 * held: for a symbolic link, the directory of the file it leads to, as
 * ini_puts follows it. Returns a handle >= 0 for ini_unlock_updates, or -1
 * with errno when the directory cannot be opened or locked, or the link
 * would not be followed (Filename null or too long included).
 */
int ini_lock_updates(const char *Filename);

/* ini_unlock_updates - release a handle of ini_lock_updates; -1 is ignored. */
void ini_unlock_updates(int Handle);

#ifdef __cplusplus
}
#endif

#endif /* INILOCK_H */
