/*
 * inifile.h - the INI file store.
 *
 * Every call stands alone: it opens its file, takes its lock, does its work,
 * closes every stream it opened and keeps nothing. Nothing is allocated on
 * the heap by the store itself; the only allocations are the C library's for
 * its streams.
 *
 * Text format as read
 *   - Whitespace is any byte 1..32 (ini_isblank). Lines end in "\n"; a "\r"
 *     before it is whitespace, so CR LF files read the same as LF files.
 *   - A file is read in pieces of at most INI_BUFFERSIZE - 1 (511) bytes; the
 *     rest of a longer line is read and classified as a line of its own.
 *   - "[name]" starts a section (name = text up to the LAST "]" of the line,
 *     trimmed). A line starting with "[" always ends the current section;
 *     without a "]" it names none, so the key lines after it, up to the next
 *     header, belong to no section: no read finds them and no walk reports
 *     them. Lines starting with ";" or "#" are comments, never key lines.
 *   - "key=value", or "key:value" when the line has no "=". Names match by
 *     exact length, ignoring the case of A..Z; the first match wins.
 *   - A value ends at the first ";" or "#" outside double quotes; trailing
 *     whitespace is cut; a value in double quotes loses them and has \" and
 *     "" turned into one ".
 *   - A null or empty Section means the keys before the first section header.
 *   - Only regular files are read (symbolic links are followed). Anything
 *     else at the name, a FIFO or a device included, reads as a file that
 *     cannot be opened; opening never blocks.
 *
 * Text format as written
 *   - Header "[Section]\n" (Section as given, cut to 507 bytes), key line
 *     "Key=Value\n" (Key cut to 508 bytes, no blanks around "="). A value
 *     holding '"', ';' or '#', or ending in a space, is written in double
 *     quotes with \" for each inner quote. Every written line is at most 510
 *     bytes with its "\n", so it reads back whole.
 *
 * Locks (advisory flock)
 *   - Reads hold a shared lock on the file for their whole scan.
 *   - Updates are serialised as a whole, from the lookup to the rename, by an
 *     exclusive lock on the file's directory (inilock.h lets a caller hold
 *     it over several updates). An in-place replacement or an append also
 *     holds an exclusive lock on the file while it writes; a rewrite holds
 *     one on the temporary file (the file name with its last character
 *     replaced by "~") and publishes it with a rename, so readers always see
 *     the whole old or the whole new file. Every lock is taken blocking and
 *     lasts only for the call; when readers hold the file, an update that
 *     would write it in place rewrites it instead.
 *
 * Power cuts
 *   - An update that returned 1 is on the medium: whenever the power fails
 *     afterwards, the file holds what the update left. A rewrite syncs the
 *     temporary file before the rename and the directory after it; an
 *     in-place replacement or an append syncs its write (fdatasync).
 *   - The power failing during an update leaves the file byte for byte as
 *     it was before the call or as the call leaves it, never a mix. A
 *     temporary file may be left beside it: no read looks at it and the next
 *     update replaces it.
 *   - The store assumes of the device that data reported synced survives,
 *     and that a 512-byte sector is written whole or not at all (file
 *     offsets that are multiples of 512 falling on sector boundaries). An
 *     in-place replacement therefore writes only the bytes that change, and
 *     only when they lie in one 512-byte sector; otherwise the file is
 *     rewritten. An append writes its bytes behind the file's end in one
 *     write, and relies on the file system to extend the file only once
 *     they are written (as ext4 does in its default ordered mode): a power
 *     cut keeps all of them or none. Where a device cannot promise whole
 *     sectors (some SD cards, flash without power-loss protection), build
 *     the store with the CMake option INI_IN_PLACE=OFF: every change is then
 *     a rewrite (an append too, as it rewrites the sector that holds the
 *     file's old end), which relies only on synced data surviving and on
 *     the rename being atomic, as in every journaling file system.
 *
 * Links
 *   - An update of a symbolic link changes the file the link points to (the
 *     temporary file lies beside that file, the update lock is that of its
 *     directory, the link stays), after at most INI_MAX_LINKS links. As the
 *     kernel does for links in sticky world-writable directories (/tmp), a
 *     link in such a directory is followed only when it belongs to the
 *     caller or to the directory's owner; otherwise the update gives 0 with
 *     errno EACCES, so that a link planted there cannot turn an update into
 *     a write to another file.
 *   - A file with several hard links: a rewrite replaces the name given with
 *     a new file, so the other names keep the old contents. Only an
 *     in-place replacement writes the shared file.
 *
 * Broken preconditions (a null Filename for an update, a null pointer where
 * one must be given) stop the process with the standard assertion message,
 * in every build type.
 */
#ifndef INIFILE_H
#define INIFILE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Line buffer of the store: a read takes at most INI_BUFFERSIZE - 1 bytes. */
#define INI_BUFFERSIZE 512

/* Symbolic links an update follows from the name given to the file. */
#define INI_MAX_LINKS 8

/* ini_isblank - the store's whitespace: 1 for the byte values 1..32, else 0
 * (a char of either signedness may be passed: bytes 128..255 are not
 * whitespace). */
static inline int ini_isblank(int c) { return c >= 1 && c <= 32; }

/* Quoting options of the store's bounded copy (values are fixed). */
#define QUOTE_VERBATIM 0 /* plain bounded copy */
#define QUOTE_ENQUOTE 1  /* wrap in double quotes, escape inner quotes */
#define QUOTE_UNESCAPE 2 /* turn \" and "" into one quote */

/*
 * ini_gets - read the text of Key in Section.
 * Copies the cleaned value, at most BufferSize - 1 bytes and a terminating
 * zero, into Buffer. When the file cannot be read or the section or key is
 * missing, copies DefValue instead (a null DefValue reads as ""), cut the
 * same way and taken literally. A key present with an empty value gives ""
 * and not DefValue.
 * Returns the length of the text left in Buffer. Returns 0 without opening
 * the file or writing Buffer when Buffer is null, BufferSize <= 0 or Key is
 * null. An empty Key is never found. Takes a shared lock on the file.
 */
int ini_gets(const char *Section, const char *Key, const char *DefValue,
             char *Buffer, int BufferSize, const char *Filename);

/*
 * ini_getl - read Key in Section as a long.
 * The value (first 63 bytes) is converted with strtol, in base 16 when its
 * second character is x or X, else in base 10; trailing text is ignored, a
 * value without digits gives 0 and an out-of-range value its nearest limit.
 * Returns DefValue when the key is missing, its value is empty, the file
 * cannot be read or Key is null.
 */
long ini_getl(const char *Section, const char *Key, long DefValue,
              const char *Filename);

/*
 * ini_getkey - name of the key at position idxKey (from 0, in file order) of
 * Section. Comments and lines without "=" or ":" are not counted; a line with
 * an empty key name is counted but gives 0.
 * Returns the length of the name left in Buffer (cut to BufferSize - 1), or
 * 0 with Buffer emptied when there is no such key or the file cannot be read.
 * Returns 0 without opening the file or writing Buffer when Buffer is null,
 * BufferSize <= 0 or idxKey < 0.
 */
int ini_getkey(const char *Section, int idxKey, char *Buffer, int BufferSize,
               const char *Filename);

/*
 * ini_puts - store, replace or delete.
 *   Value != NULL: store Value under Key, creating the file and the section
 *                  when they are missing. A new key goes at the end of its
 *                  section; a new section at the end of the file.
 *   Value == NULL: delete Key (nothing to do when the file or key is missing).
 *   Key == NULL:   delete the whole Section, its header and every line up to
 *                  the next header.
 * Filename must not be null (assertion "Filename != NULL").
 * Nothing to do writes nothing: storing the value the file already holds,
 * deleting a key or a section that is not there. A changed value whose line
 * keeps its length, and whose changed bytes lie in one 512-byte sector of
 * the file, is overwritten in place: those bytes only, then fdatasync (see
 * Power cuts above). A new key of the file's last section, and a new
 * section, go at the end of the file: they are appended in place, the very
 * bytes a copy would give ("
" first after a last line without one, or
 * after a header that is the last line), then fdatasync; only where the
 * file's last line cannot tell those bytes (a lone "
") is the file
 * copied. The cost of such an addition does not grow with the file beyond
 * the lookup. Any other change copies the file through its temporary file
 * and renames it over the file, keeping the file's permission bits (and,
 * when run as root, its owner). Symbolic links are followed as described
 * under Links above.
 * Returns 1 when the file now holds what was asked (including when nothing
 * had to be done). Returns 0 when the update could not be made, with errno
 * set to the reason; the file then keeps its old contents and no temporary
 * file is left (only when the final sync of the directory fails may it
 * already hold the new ones):
 *   EINVAL        Filename is empty or ends in "~" or "/"; Section, Key or
 *                 Value holds a "\n"; Key could never be found again (it is
 *                 empty, begins with ";", "#" or "[", holds "=", or begins or
 *                 ends in whitespace); Section begins or ends in whitespace;
 *                 the file is neither a regular file nor a directory
 *   EISDIR        the file is a directory
 *   ENAMETOOLONG  Filename, or the file a link leads to, has 512 bytes or more
 *   ELOOP         more than INI_MAX_LINKS links
 *   EACCES        the caller may not write the file (checked before any
 *                 route is chosen, whatever the length of the new line), or
 *                 a link that the rule under Links does not follow
 *   EAGAIN        the file was replaced, by a program that does not take the
 *                 update lock, between the lookup and the write
 *   EIO           a write or a copy came up short
 *   any other     as reported by the open, lock, read, write, sync or rename
 *                 that failed (ENOENT for a missing directory, ENOSPC, ...)
 * The file's directory must be readable: its lock serialises the updates.
 */
int ini_puts(const char *Section, const char *Key, const char *Value,
             const char *Filename);

/*
 * One change of a batch: what ini_puts(Section, Key, Value, ...) would do.
 */
typedef struct INI_CHANGE {
  const char *Section; /* null or "": the keys before the first header */
  const char *Key;     /* null: delete the whole Section */
  const char *Value;   /* null: delete Key */
} INI_CHANGE;

/*
 * ini_putbatch - apply Changes[0] to Changes[Count - 1] to Filename in one
 * update, all or nothing. The file left is byte for byte the one that
 * ini_puts applied to each change in turn would leave (creation of a
 * missing file, placement of new keys and sections, the "\n" before text
 * added at the end, a stored value equal to the new one left as it is), but
 * it is written once: through the temporary file, synced and renamed over
 * the file, as an ini_puts rewrite. Nothing is written when no change has
 * an effect (Count 0 included), and a missing file stays missing when no
 * change stores anything.
 * Memory: a fixed INI_BATCH_SIZE bytes on the stack besides the caller's
 * array; nothing on the heap.
 * Time: one pass over the file and one over the changes when the changes
 * that touch lines already in the file come in the order of those lines,
 * a section's new keys after the changes to its existing ones, and each
 * section's changes together (changes to a missing file, or all to new
 * keys of one section, always do). A change that touches a line before the
 * last one touched costs one more pass over the file (the copy made so far
 * is read again and copied once more, not synced), so changes in the worst
 * order cost a pass each. Deciding that a key or section is not among those
 * already passed costs nothing for keys numbered in sequence (item0,
 * item1, ...) and for a few dozen other names per section; beyond that an
 * uncertain name costs a read of its section's part passed so far.
 * Returns 1 done (nothing to do included). Returns 0 with errno, the file
 * unchanged and no temporary file left, when ini_puts would fail for a
 * change (EINVAL, before anything is opened) or for the file (as listed
 * for ini_puts), or Count < 0 or Changes null with Count > 0 (EINVAL).
 * Takes the update lock of the file's directory for the whole update, as
 * ini_puts does; ini_putbatch_locked (inilock.h) is the form for a caller
 * that holds it.
 */
int ini_putbatch(const INI_CHANGE *Changes, int Count, const char *Filename);

/*
 * ini_putl - store the decimal text of Value (no leading zeros, "-" for a
 * negative value, the most negative long included) through ini_puts.
 * Returns the result of ini_puts.
 */
int ini_putl(const char *Section, const char *Key, long Value,
             const char *Filename);

/*
 * ini_getbool - read a flag: a value whose first character is Y, T or 1
 * (any case) gives 1, N, F or 0 gives 0, anything else (an empty value or
 * a missing key or file included) gives DefValue.
 */
int ini_getbool(const char *Section, const char *Key, int DefValue,
                const char *Filename);

/*
 * ini_getf - read a value as a float (strtod on the first 63 bytes in the C
 * locale, so "." is the decimal point whatever the caller's locale is;
 * narrowed to float; text without a number gives 0.0). Returns DefValue when
 * the key is missing, its value is empty, the file cannot be read or Key is
 * null.
 */
float ini_getf(const char *Section, const char *Key, float DefValue,
               const char *Filename);

/*
 * ini_putf - store Value formatted with "%f" (six digits after the point) in
 * the C locale, whatever the caller's locale is, through ini_puts. Returns
 * the result of ini_puts.
 */
int ini_putf(const char *Section, const char *Key, float Value,
             const char *Filename);

/*
 * ini_getsection - name of the section header at position idxSection (from
 * 0, in file order, duplicates and empty names counted, "[" lines without
 * "]" not counted). Returns the length of the name left in Buffer (cut to
 * BufferSize - 1), or 0 with Buffer emptied when there is no such header,
 * its name is empty or the file cannot be read. Returns 0 without opening
 * the file or writing Buffer when Buffer is null, BufferSize <= 0 or
 * idxSection < 0.
 */
int ini_getsection(int idxSection, char *Buffer, int BufferSize,
                   const char *Filename);

/*
 * ini_hassection - 1 when the first section named Section holds at least one
 * key line before it ends (an empty section reads as absent), else 0.
 */
int ini_hassection(const char *Section, const char *Filename);

/*
 * ini_haskey - 1 when Key occurs in the first section named Section, with
 * any value (the empty one included), else 0. Key must not be null.
 */
int ini_haskey(const char *Section, const char *Key, const char *Filename);

/*
 * Callback of ini_browse: called for every key line with the current section
 * name ("" before the first header), the key name, the cleaned value and the
 * caller's UserData. The texts are valid only during the call. Return
 * non-zero to go on, 0 to stop the walk.
 */
typedef int (*INI_CALLBACK)(const char *Section, const char *Key,
                            const char *Value, void *UserData);

/*
 * ini_browse - walk every key line of the file that a read can reach, in
 * file order, duplicates included, holding the file's shared lock for the
 * whole walk. Key names and values are those ini_getkey and ini_gets give;
 * the lines are read in the same pieces. Section name, key and value share
 * one INI_BUFFERSIZE buffer, packed one behind the other, and are cut to fit
 * it (the section name to 509 bytes, then the key, then the value).
 * Returns 1 when the walk ran (to the end of the file, or until Callback
 * returned 0), 0 when Callback is null or the file cannot be opened, locked
 * or read to the end. A Callback may read the file and may update it
 * (updates from a callback always go through the temporary file).
 */
int ini_browse(INI_CALLBACK Callback, void *UserData, const char *Filename);

/*
 * Reads that tell why they found nothing. The reads above fold a missing
 * file, an unreadable one, a missing key and (for the enumerations) a name
 * that is empty into one result; these give the answer apart:
 *   1   found, or the walk ran;
 *   0   not there: a missing file (errno ENOENT on opening) reads as an
 *       empty one;
 *   -1  the file is there but could not be read to the answer: not a
 *       regular file (errno EISDIR for a directory, EINVAL otherwise), or
 *       its open, lock or a read failed (errno as reported), or an argument
 *       is refused (errno EINVAL). Buffer is left empty; a walk may have
 *       passed on the lines before a read error.
 * Each takes the file's shared lock for its whole scan.
 */

/*
 * ini_find - ini_gets without a default: the cleaned value of Key in
 * Section in Buffer (cut to BufferSize - 1) and 1, or Buffer emptied and 0
 * or -1. Buffer, a BufferSize > 0, Key and Filename must be given.
 */
int ini_find(const char *Section, const char *Key, char *Buffer, int BufferSize,
             const char *Filename);

/*
 * ini_findl - ini_getl without a default: 1 with the number in *Value (read
 * as ini_getl reads it), 0 when the key is missing or its value empty (and
 * *Value untouched), -1 as above. Value, Key and Filename must be given.
 */
int ini_findl(const char *Section, const char *Key, long *Value, const char *Filename);

/*
 * ini_walk - ini_browse that also reports each section header, empty names
 * included, as a call with the header's name as Section and null Key and
 * Value. A missing file is walked as an empty one: no calls, result 1.
 */
int ini_walk(INI_CALLBACK Callback, void *UserData, const char *Filename);

/*
 * ini_walksection - the key lines of the first section named Section (null
 * or "": the keys before the first header), in file order, passed to
 * Callback as ini_browse passes them but with Section as given ("" for the
 * unnamed section); key lines with an empty name included. Returns 1 when the section is there (the unnamed one always is,
 * even without keys), 0 when no header of that name is (a missing file
 * included), -1 as above.
 */
int ini_walksection(const char *Section, INI_CALLBACK Callback, void *UserData,
                    const char *Filename);

#ifdef __cplusplus
}
#endif

#endif /* INIFILE_H */
