/*
 * inilock.h - the store's update lock, for callers that must make a check
 * and an action atomic against every ini_puts on the same directory.
 *
 * ini_puts serialises whole updates (lookup to rename) with an exclusive
 * flock on the directory that holds the file. A caller can take that same
 * lock to, say, re-check a file and delete it without an update slipping in
 * between, or to read a counter and store it raised as one step. While
 * holding it the caller may read files of that directory with the ini_get*
 * calls and update them with the calls below that take the lock's handle
 * (ini_puts_locked, ini_putl_locked, ini_putbatch_locked, a batch begun
 * with the handle, ini_remove_locked), but must not call ini_puts or
 * ini_putbatch on any of them: those calls would wait for the lock the
 * caller holds.
 */
#ifndef INILOCK_H
#define INILOCK_H

#include "inifile.h"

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

/*
 * ini_remove_locked - delete Filename (the name itself: a symbolic link, not
 * the file it points to) for a caller that holds Handle, the update lock of
 * its directory, and sync the directory, so that the deletion survives a
 * power cut once this returns 1. A missing file gives 1 too. Returns 0 with
 * errno when Filename is refused as by ini_puts (EINVAL, ENAMETOOLONG),
 * Handle is not the lock of Filename's directory (EINVAL), or the unlink or
 * the sync fails.
 */
int ini_remove_locked(int Handle, const char *Filename);

/*
 * ini_putbatch_locked - ini_putbatch for a caller that holds Handle, the
 * result of ini_lock_updates() on Filename (or on a file of the same
 * directory). Same results and errno as ini_putbatch; a Handle that is not
 * the update lock of Filename's directory gives 0 with errno EINVAL.
 */
int ini_putbatch_locked(int Handle, const INI_CHANGE *Changes, int Count, const char *Filename);

/*
 * A batch made change by change, for changes that are not all at hand at
 * once (read from another file, say): ini_batch_begin, then
 * ini_batch_put for each change in turn, then ini_batch_commit, which makes
 * the update, or ini_batch_cancel, which drops it. The result, the cost and
 * the memory are those of ini_putbatch with the same changes; the texts
 * given to ini_batch_put are used during the call only. Several batches,
 * of different files, may be open at once.
 *
 * INI_BATCH is the storage of one batch: the caller's, anywhere, its
 * contents the store's. Between ini_batch_begin and the commit or cancel
 * it holds open descriptors, the lock of the file read (shared) and of the
 * temporary file (exclusive), and, with Handle -1, the update lock; every
 * begin that returned 1 needs one commit or cancel.
 */
#define INI_BATCH_SIZE 6144
typedef struct INI_BATCH {
  union {
    long long Align;
    void *Pointer;
    unsigned char Bytes[INI_BATCH_SIZE];
  } Opaque;
} INI_BATCH;

/*
 * ini_batch_begin - start a batch of Filename. Handle: the update lock of
 * Filename's directory that the caller holds (ini_lock_updates), or -1 for
 * the batch to take it and keep it until the commit or cancel. Filename
 * must not be null (assertion "Filename != NULL") and is copied. Returns 1,
 * or 0 with errno as ini_putbatch (nothing to commit or cancel then).
 */
int ini_batch_begin(INI_BATCH *Batch, int Handle, const char *Filename);

/*
 * ini_batch_put - the next change, as ini_puts(Section, Key, Value) would
 * make it after the changes put before. Returns 1, or 0 with errno when the
 * change is refused (EINVAL, as for ini_puts) or the file cannot be read
 * or the copy written; the batch then only awaits its commit (which fails)
 * or cancel.
 */
int ini_batch_put(INI_BATCH *Batch, const char *Section, const char *Key, const char *Value);

/*
 * ini_batch_commit - make the update and end the batch: 1 done, 0 with
 * errno (file unchanged, no temporary file left) when a put failed or the
 * update fails as ini_putbatch would.
 */
int ini_batch_commit(INI_BATCH *Batch);

/* ini_batch_cancel - end the batch without changing the file. */
void ini_batch_cancel(INI_BATCH *Batch);

#ifdef __cplusplus
}
#endif

#endif /* INILOCK_H */
