/*
 * inilock.h - the store's update lock, for callers that must make a check
 * and an action atomic against every ini_puts on the same directory.
 *
 * ini_puts serialises whole updates (lookup to rename) with an exclusive
 * flock on the directory that holds the file. A caller can take that same
 * lock to, say, re-check a file and delete it without an update slipping in
 * between, or to read a counter and store it raised as one step. While
 * holding it the caller may read files of that directory with the ini_get*
 * calls and update them with ini_puts_locked and ini_putl_locked, but must
 * not call ini_puts on any of them: that call would wait for the lock the
 * caller holds.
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

/* Flags of ini_puts_locked and ini_putl_locked. */
#define INI_PUT_NEW 1    /* store only when Key is not yet in Section: otherwise
                            0 with errno EEXIST, nothing written */
#define INI_PUT_APPEND 2 /* Key is new and its line goes at the end of the
                            file: the caller vouches for it (see below);
                            implies INI_PUT_NEW */
#define INI_PUT_NOSYNC 4 /* an in-place replacement is left unsynced: the
                            caller's next update of the file syncs it */

/*
 * ini_puts_locked - ini_puts for a caller that holds Handle, the result of
 * ini_lock_updates() on Filename (or on another file of its directory). The
 * caller may make any number of updates while it holds the lock; they are
 * serialised with every other update of the directory as one.
 * Same results, errno and routes as ini_puts, and in addition 0 with errno
 *   EBADF   Handle is negative
 *   EINVAL  Handle is not the update lock of Filename's directory, Flags
 *           holds other bits, or INI_PUT_NEW / INI_PUT_APPEND come with a
 *           null Key or Value
 *   EEXIST  INI_PUT_NEW and Key is in Section already (nothing written)
 * INI_PUT_APPEND: the caller states that Key is not in the file and that the
 * first section named Section is the file's last section (for the unnamed
 * section: that the file has no header), having checked the end of the file
 * as only it can: an event log, say, whose keys are numbered in order. The
 * key line is then appended at the end of the file without a lookup, so
 * the cost does not grow with the file; the bytes are those ini_puts would
 * give. When the file's last line leaves them in doubt (it is a section
 * header, a lone "
", or longer than a written line), or the file is
 * missing or empty, the update is made as with INI_PUT_NEW alone. A
 * statement that is false puts the key in the wrong section or adds a
 * second line for a key that is there: only the first is then found.
 * INI_PUT_NOSYNC: when the update is an in-place replacement, its write is
 * not synced, and 1 then means stored but not yet on the medium; a power
 * cut may undo it until the file is synced. Every other route syncs as
 * ever, and syncing the file syncs this write too: a caller that makes two
 * changes that must reach the medium together (a counter and the entry it
 * counts) saves one sync, provided its next update of the file under the
 * same hold of the lock writes (a route other than "nothing to do").
 */
int ini_puts_locked(int Handle, const char *Section, const char *Key, const char *Value,
                    int Flags, const char *Filename);

/* ini_putl_locked - ini_putl under the lock, as ini_puts_locked. */
int ini_putl_locked(int Handle, const char *Section, const char *Key, long Value, int Flags,
                    const char *Filename);

#ifdef __cplusplus
}
#endif

#endif /* INILOCK_H */
