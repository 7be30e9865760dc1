// ini - read and change INI files from the shell, through the same store,
// and so under the same locks, as the service.
//
// Reads use the store's checked reads (ini_find, ini_walk, ini_walksection),
// which tell a missing file (read as an empty one) from one that cannot be
// read, and an empty name from the end of the names. Updates go through
// ini_puts, or a batched update when one command makes several changes.
//
// The program runs without libstdc++: no iostream, no std::string, no new.
// Its buffers are fixed arrays on the stack.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inifile.h"
#include "inilock.h"

#ifndef INI_TOOL_VERSION
#define INI_TOOL_VERSION "unknown"
#endif

namespace {

// Exit statuses, as documented in --help.
constexpr int EXIT_DONE = 0;     // done, or found
constexpr int EXIT_ABSENT = 1;   // the key or section (with --existing: the file) is not there
constexpr int EXIT_TROUBLE = 2;  // usage error, or a file that cannot be read or written

// Limits of the lines the store writes (every line at most 510 bytes with
// its "\n"): a longer name or value would be cut without notice, so the
// tool refuses it first.
constexpr size_t WRITTEN_LINE_MAX = INI_BUFFERSIZE - 2;       // 510, "\n" included
constexpr size_t SECTION_MAX = WRITTEN_LINE_MAX - 3;          // 507: "[", "]" and "\n" around it
constexpr size_t KEY_MAX = WRITTEN_LINE_MAX - 2;              // 508: "=" and "\n" after it
constexpr size_t FILENAME_MAX_LEN = INI_BUFFERSIZE - 1;       // 511: the temporary name must fit

// The FILE word that stands for standard input.
constexpr const char STDIN_NAME[] = "-";

// ---------------------------------------------------------------------------
// The command line: a table of commands, the options they take, their help.

// How key lines are printed.
enum class Format {
  Default,  // ini, but the bare value for get of one key
  Ini,      // key=value, the value as the store would read it back
  Sh,       // key='value', for eval
  Lines,    // [section] key = value
};

// Options, as bits of what a command takes.
enum : unsigned {
  OPT_EXISTING = 1u << 0,
  OPT_FORMAT = 1u << 1,
};

struct Command;

// One run of the tool, the options taken out of the words.
struct Invocation {
  const Command *cmd = NULL;
  char **words = NULL;       // after the command's name, FILE first
  int count = 0;
  const char *file = NULL;   // what the store opens for FILE
  const char *shown = NULL;  // FILE as given, for messages
  bool existing = false;
  Format format = Format::Default;
};

struct Command {
  const char *name;
  const char *words;  // its words, for the usage lines and errors
  int min_words, max_words;
  unsigned options;   // the OPT_ bits it takes
  bool updates;       // changes FILE, so FILE may not be standard input
  const char *help;   // its lines of --help, after the name
  const char *notes;  // a paragraph of --help after the commands', or NULL
  int (*run)(const Invocation &);
};

const char SET_REFUSALS[] =
    "\n"
    "set refuses, with status 2, what the store cannot read back exactly: a\n"
    "line break, a value or name too long for the 510-byte line, a value with\n"
    "whitespace at either end unless it is written quoted (it holds '\"', ';'\n"
    "or '#', or ends in a space), and names that would not read back as given.\n";

int cmd_get(const Invocation &);
int cmd_set(const Invocation &);
int cmd_del(const Invocation &);
int cmd_sections(const Invocation &);
int cmd_keys(const Invocation &);
int cmd_dump(const Invocation &);
int cmd_merge(const Invocation &);

// Words a command may take beyond its fixed ones (set's repeated triples).
constexpr int MANY_WORDS = 1 << 20;

constexpr Command COMMANDS[] = {
    {"get", "FILE SECTION [KEY [DEFAULT]]", 2, 4, OPT_EXISTING | OPT_FORMAT, false,
     "print the value of KEY; when it is missing, print DEFAULT if\n"
     "            given (status 0), else nothing (status 1). Without KEY,\n"
     "            print each key line of the first SECTION of that name as\n"
     "            key=value (status 1 when there is no such section)\n",
     NULL, cmd_get},
    {"set", "FILE SECTION KEY VALUE [SECTION KEY VALUE ...]", 4, MANY_WORDS, OPT_EXISTING, true,
     "store VALUE under KEY, creating the file or section if needed;\n"
     "            several triples go in one update, all or none\n",
     SET_REFUSALS, cmd_set},
    {"del", "FILE SECTION [KEY]", 2, 3, OPT_EXISTING, true,
     "delete KEY, or without KEY the whole SECTION; what is not\n"
     "            there counts as deleted (status 0)\n",
     NULL, cmd_del},
    {"sections", "FILE", 1, 1, OPT_EXISTING, false,
     "print the section names, one a line, in file order\n", NULL, cmd_sections},
    {"keys", "FILE SECTION", 2, 2, OPT_EXISTING, false,
     "print the key names of the first SECTION of that name\n", NULL, cmd_keys},
    {"dump", "FILE", 1, 1, OPT_EXISTING | OPT_FORMAT, false,
     "print every key line as key=value, with a \"[section]\" line\n"
     "            whenever the section changes\n",
     NULL, cmd_dump},
    {"merge", "FILE", 1, 1, 0, true,
     "store every key line of the INI text on standard input under\n"
     "            its section, in turn, in one update: all or none (what set\n"
     "            refuses, merge refuses, and changes nothing)\n",
     NULL, cmd_merge},
};

const char INTRO[] =
    "\n"
    "Reads and changes INI files through the event log's INI store, under the\n"
    "same locks as the service. SECTION \"\" means the keys before the first\n"
    "section header. Section and key names match regardless of ASCII case.\n"
    "FILE \"-\" is standard input, for the commands that only read. A missing\n"
    "file reads as an empty one.\n"
    "\n";

struct OptionHelp {
  unsigned bit;  // 0: taken by every command
  const char *text;
};

constexpr OptionHelp OPTION_HELP[] = {
    {OPT_EXISTING,
     "  --existing    FILE must be there (else a message, status 1); set only\n"
     "                replaces a KEY that is there, del fails on what is not\n"
     "                (status 1, no change)\n"},
    {OPT_FORMAT,
     "  --format=FMT  how key lines are printed:\n"
     "                ini    key=value, the value in quotes where it would not\n"
     "                       read back without them (the default; get of one\n"
     "                       KEY prints the bare value unless FMT is given)\n"
     "                sh     key='value', safe for eval (get only; keys that\n"
     "                       are not shell names are left out, with a warning)\n"
     "                lines  [section] key = value\n"},
    {0,
     "  -h, --help    this help, or after a command that command's help\n"
     "  --version     the version\n"
     "  --            ends the options: every later word is taken as it is\n"
     "\n"
     "Options may stand before, between or after the words. A word beginning\n"
     "with '-' is an option, but for \"-\" and negative numbers such as -5: put\n"
     "\"--\" before words that may begin with '-'.\n"},
};

const char EXIT_HELP[] =
    "\n"
    "Exit status: 0 done or found; 1 the key or section is not there (with\n"
    "--existing, the file); 2 usage error, or a file that cannot be read or\n"
    "written.\n";

const Command *find_command(const char *name) {
  for (const Command &c : COMMANDS)
    if (std::strcmp(c.name, name) == 0) return &c;
  return NULL;
}

void print_options(unsigned taken) {
  std::fputs("\nOptions:\n", stdout);
  for (const OptionHelp &o : OPTION_HELP)
    if (o.bit == 0 || (o.bit & taken) != 0) std::fputs(o.text, stdout);
}

// The whole help, or with `only` the help of that command.
void print_help(const Command *only) {
  const char *lead = "usage: ";
  for (const Command &c : COMMANDS) {
    if (only != NULL && only != &c) continue;
    std::printf("%sini %s %s\n", lead, c.name, c.words);
    lead = "       ";
  }
  if (only == NULL) std::fputs("       ini --help | --version\n", stdout);
  std::fputs(only == NULL ? INTRO : "\n", stdout);
  for (const Command &c : COMMANDS)
    if (only == NULL || only == &c) std::printf("  %-9s %s", c.name, c.help);
  for (const Command &c : COMMANDS)
    if ((only == NULL || only == &c) && c.notes != NULL) std::fputs(c.notes, stdout);
  print_options(only != NULL ? only->options : ~0u);
  std::fputs(EXIT_HELP, stdout);
}

int usage_error(const char *what) {
  std::fprintf(stderr, "ini: %s (see ini --help)\n", what);
  return EXIT_TROUBLE;
}

int command_usage_error(const Command &c, const char *what) {
  std::fprintf(stderr, "ini: %s %s (see ini %s --help)\n", c.name, what, c.name);
  return EXIT_TROUBLE;
}

// A word that is an option: it begins with "-", but is neither "-" (standard
// input) nor a negative number (a value such as -5).
bool is_option(const char *word) {
  return word[0] == '-' && word[1] != '\0' && !(word[1] >= '0' && word[1] <= '9');
}

bool parse_format(const char *name, Format &format) {
  if (std::strcmp(name, "ini") == 0)
    format = Format::Ini;
  else if (std::strcmp(name, "sh") == 0)
    format = Format::Sh;
  else if (std::strcmp(name, "lines") == 0)
    format = Format::Lines;
  else
    return false;
  return true;
}

// What the command line asks for beyond a command's run.
enum class Ask { Run, Help, Version, Failed };

// Takes the options out of argv, wherever they stand up to "--", and moves
// the other words to its front (in place: a word never moves up). Sets
// `used` to the OPT_ bits given.
Ask parse(int argc, char **argv, Invocation &in, unsigned &used) {
  bool help = false, version = false, options_ended = false;
  int words = 0;
  used = 0;
  for (int i = 1; i < argc; i++) {
    char *a = argv[i];
    if (options_ended || !is_option(a)) {
      argv[1 + words++] = a;
    } else if (std::strcmp(a, "--") == 0) {
      options_ended = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      version = true;
    } else if (std::strcmp(a, "--existing") == 0) {
      in.existing = true;
      used |= OPT_EXISTING;
    } else if (std::strncmp(a, "--format", 8) == 0 && (a[8] == '=' || a[8] == '\0')) {
      const char *name = a[8] == '=' ? a + 9 : i + 1 < argc ? argv[++i] : NULL;
      if (name == NULL) {
        usage_error("--format needs ini, sh or lines");
        return Ask::Failed;
      }
      if (!parse_format(name, in.format)) {
        std::fprintf(stderr, "ini: unknown format '%s': ini, sh or lines (see ini --help)\n", name);
        return Ask::Failed;
      }
      used |= OPT_FORMAT;
    } else {
      std::fprintf(stderr, "ini: unknown option '%s' (see ini --help)\n", a);
      return Ask::Failed;
    }
  }
  in.words = argv + 1;
  in.count = words;
  if (help) return Ask::Help;
  if (version) return Ask::Version;
  return Ask::Run;
}

// ---------------------------------------------------------------------------
// Messages

int file_error(const char *file, const char *what, int err) {
  std::fprintf(stderr, "ini: %s: %s: %s\n", file, what, std::strerror(err != 0 ? err : EIO));
  return EXIT_TROUBLE;
}

int refuse(const char *file, const char *why) {
  std::fprintf(stderr, "ini: %s: cannot store: %s\n", file, why);
  return EXIT_TROUBLE;
}

// A checked read that failed: print the reason. The store refuses anything
// but a regular file with EINVAL; "/dev/stdin" on a pipe is the usual case.
int read_error(const Invocation &in) {
  int err = errno;
  struct stat st;
  if (err == EINVAL && stat(in.file, &st) == 0 && !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "ini: %s: cannot read: not a regular file (\"-\" reads standard input)\n",
                 in.shown);
    return EXIT_TROUBLE;
  }
  return file_error(in.shown, "cannot read", err);
}

// ---------------------------------------------------------------------------
// Standard input as a file

// The store opens, locks and reads a file by name with pread, which a pipe
// or a terminal does not allow. Standard input is therefore copied into a
// temporary file in $TMPDIR (or /tmp) and read there; a regular file on
// standard input, at its start, is read in place. The copy is unlinked at
// once and reached as /proc/self/fd/N, so that nothing is left behind even
// when the tool is killed; where /proc is not mounted it keeps its name
// until the command ends.
class StdinFile {
 public:
  StdinFile() = default;
  StdinFile(const StdinFile &) = delete;
  StdinFile &operator=(const StdinFile &) = delete;
  ~StdinFile() {
    if (name_[0] != '\0') unlink(name_);
    if (fd_ >= 0) close(fd_);
  }

  // The name the store can read standard input by, or NULL after an error
  // was printed.
  const char *open() {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return fail("cannot read", errno);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 && reachable(STDIN_FILENO))
      return path_;
    const char *failed = make_copy();
    if (failed != NULL) return fail(failed, errno);
    if (reachable(fd_)) {
      unlink(name_);
      name_[0] = '\0';
      return path_;
    }
    return name_;
  }

 private:
  static constexpr size_t COPY_CHUNK = 4096;  // bytes per read of the copy

  static constexpr const char *COPY_FAILED = "cannot copy standard input to a temporary file";

  static const char *fail(const char *what, int err) {
    file_error(STDIN_NAME, what, err);
    return NULL;
  }

  // Whether descriptor fd can be opened again as /proc/self/fd/fd.
  bool reachable(int fd) {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd);
    return access(path_, R_OK) == 0;
  }

  // Copies standard input; NULL when done, else what failed, with errno.
  const char *make_copy() {
    const char *dir = std::getenv("TMPDIR");
    if (dir == NULL || dir[0] == '\0') dir = "/tmp";
    int n = std::snprintf(name_, sizeof name_, "%s/ini-stdin.XXXXXX", dir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name_) std::snprintf(name_, sizeof name_, "/tmp/ini-stdin.XXXXXX");
    fd_ = mkostemp(name_, O_CLOEXEC);
    if (fd_ < 0) {
      name_[0] = '\0';
      return COPY_FAILED;
    }
    char buf[COPY_CHUNK];
    for (;;) {
      ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
      if (got == 0) return NULL;
      if (got < 0) {
        if (errno == EINTR) continue;
        return "cannot read";
      }
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(fd_, buf + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return COPY_FAILED;
        done += put;
      }
    }
  }

  int fd_ = -1;
  char name_[INI_BUFFERSIZE] = "";  // the copy's name while it has one
  char path_[32] = "";              // "/proc/self/fd/N"
};

// ---------------------------------------------------------------------------
// Checks

bool blank(char c) { return ini_isblank(static_cast<unsigned char>(c)) != 0; }

// Whether the store's writer puts Value in double quotes: it holds '"', ';'
// or '#', or ends in a space (byte 32 only). It escapes each '"' with a
// backslash.
bool store_quotes(const char *value) {
  size_t len = std::strlen(value);
  return std::strpbrk(value, "\";#") != NULL || (len > 0 && value[len - 1] == ' ');
}

int ignore_line(const char *, const char *, const char *, void *) { return 1; }

int count_key(const char *, const char *, const char *, void *UserData) {
  ++*static_cast<int *>(UserData);
  return 1;
}

// A named section is there with its header; the unnamed one with a key line.
bool section_found(const char *section, int walk_result, int keys) {
  return section[0] != '\0' ? walk_result > 0 : keys > 0;
}

// Whether the section is there. Returns 1, 0, or -1 after an error was
// printed.
int section_exists(const Invocation &in, const char *section) {
  int keys = 0;
  int r = ini_walksection(section, section[0] != '\0' ? ignore_line : count_key, &keys, in.file);
  if (r < 0) {
    read_error(in);
    return -1;
  }
  return section_found(section, r, keys);
}

// Looks the key up as ini_gets does. Returns 1 with the value in `value`
// (INI_BUFFERSIZE bytes), 0 when missing, -1 after an error was printed.
int lookup(const Invocation &in, const char *section, const char *key, char *value) {
  int r = ini_find(section, key, value, INI_BUFFERSIZE, in.file);
  if (r < 0) read_error(in);
  return r;
}

// With --existing, a missing file is reported rather than read as an empty
// one: most often its name was mistyped.
bool missing_file(const Invocation &in) {
  struct stat st;
  if (!in.existing || std::strcmp(in.shown, STDIN_NAME) == 0) return false;
  if (stat(in.file, &st) == 0 || errno != ENOENT) return false;
  std::fprintf(stderr, "ini: %s: %s\n", in.shown, std::strerror(ENOENT));
  return true;
}

// What an update needs of the file name and the file: the store refuses
// names it cannot make a temporary name for, and an existing file must be
// readable and writable (an in-place replacement writes it directly).
bool check_updatable(const char *file) {
  size_t len = std::strlen(file);
  const char *why = NULL;
  if (len == 0)
    why = "the file name is empty";
  else if (len > FILENAME_MAX_LEN)
    why = "the file name is longer than 511 bytes";
  else if (file[len - 1] == '~')
    why = "names ending in '~' are the store's temporary files";
  else if (file[len - 1] == '/')
    why = "the file name ends in '/'";
  if (why != NULL) {
    std::fprintf(stderr, "ini: %s: cannot update: %s\n", file, why);
    return false;
  }
  int fd = open(file, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    file_error(file, "cannot update", errno);
    return false;
  }
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    std::fprintf(stderr, "ini: %s: cannot update: not a regular file\n", file);
    return false;
  }
  return true;
}

int run_update(const char *file, const char *section, const char *key, const char *value) {
  errno = 0;
  if (ini_puts(section, key, value, file)) return EXIT_DONE;
  return file_error(file, "cannot update", errno);
}

// A name is stored as given; refuse one that would read back otherwise.
const char *bad_name(const char *name, size_t max, bool is_key) {
  size_t len = std::strlen(name);
  if (std::strchr(name, '\n') != NULL) return is_key ? "the key holds a line break" : "the section holds a line break";
  if (len > max) return is_key ? "the key is longer than 508 bytes" : "the section is longer than 507 bytes";
  if (len > 0 && (blank(name[0]) || blank(name[len - 1])))
    return is_key ? "the key begins or ends in whitespace, which reads back trimmed"
                  : "the section begins or ends in whitespace, which reads back trimmed";
  if (!is_key) return NULL;
  if (len == 0) return "the key is empty, and an empty key is never found";
  if (std::strchr(name, '=') != NULL) return "the key holds '=', which would end it";
  if (name[0] == ';' || name[0] == '#') return "a key beginning with ';' or '#' makes a comment";
  if (name[0] == '[') return "a key beginning with '[' would end the section";
  return NULL;
}

// Only a quoted value keeps whitespace at its ends: unquoted, the reader
// skips it before the value and strips it after.
const char *bad_value(const char *key, const char *value) {
  size_t len = std::strlen(value);
  if (std::strchr(value, '\n') != NULL) return "the value holds a line break";
  bool quoted = store_quotes(value);
  size_t written = len;
  if (quoted) {
    written += 2;
    for (const char *p = value; (p = std::strchr(p, '"')) != NULL; p++) written++;
  }
  if (std::strlen(key) + 1 + written + 1 > WRITTEN_LINE_MAX)
    return quoted ? "the line would be longer than 510 bytes (the value is written quoted, \\\" for each '\"')"
                  : "the line would be longer than 510 bytes";
  if (!quoted && len > 0 && blank(value[0]))
    return "the value begins with whitespace, which an unquoted value loses";
  if (!quoted && len > 0 && blank(value[len - 1]))
    return "the value ends in whitespace other than a space, which an unquoted value loses";
  return NULL;
}

// The reason set refuses to store Value under Key in Section, or NULL.
const char *bad_change(const char *section, const char *key, const char *value) {
  const char *why = bad_name(section, SECTION_MAX, false);
  if (why == NULL) why = bad_name(key, KEY_MAX, true);
  if (why == NULL) why = bad_value(key, value);
  return why;
}

// ---------------------------------------------------------------------------
// Key lines as printed

// A shell variable name: ASCII letters, digits and '_', not first a digit.
bool shell_name(const char *s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (const char *p = s + 1; *p != '\0'; p++)
    if (!letter(*p) && !(*p >= '0' && *p <= '9')) return false;
  return true;
}

// A value as the store reads it back: in the store's quotes (\" for each
// '"') where its writer would quote it, and also where whitespace at either
// end would otherwise be lost (inside quotes the reader keeps it).
void put_value(const char *value) {
  size_t len = std::strlen(value);
  if (!store_quotes(value) && !(len > 0 && (blank(value[0]) || blank(value[len - 1])))) {
    std::fputs(value, stdout);
    return;
  }
  std::putchar('"');
  for (const char *p = value; *p != '\0'; p++) {
    if (*p == '"') std::putchar('\\');
    std::putchar(*p);
  }
  std::putchar('"');
}

// Single quotes keep every byte as it is in the shell but "'" itself, which
// closes them, is written as '\''.
void put_sh_quoted(const char *value) {
  std::putchar('\'');
  for (const char *p = value; *p != '\0'; p++) {
    if (*p == '\'')
      std::fputs("'\\''", stdout);
    else
      std::putchar(*p);
  }
  std::putchar('\'');
}

void print_key_line(Format format, const char *section, const char *key, const char *value) {
  switch (format) {
    case Format::Default:
      std::fputs(value, stdout);
      break;
    case Format::Ini:
      std::printf("%s=", key);
      put_value(value);
      break;
    case Format::Sh:
      std::printf("%s=", key);
      put_sh_quoted(value);
      break;
    case Format::Lines:
      std::printf("[%s] %s = ", section, key);
      put_value(value);
      break;
  }
  std::putchar('\n');
}

// Key names already printed in sh form, as bits of a hash of the name
// folded to lower case. A clear bit proves that a name comes for the first
// time; a set bit may be a repeat, whose value is then taken from the store
// (the first line of a name wins), so that eval gives each name the value
// get gives it.
class SeenNames {
 public:
  // Marks the name; false when it certainly was not marked before.
  bool mark(const char *name) {
    unsigned h = 2166136261u;  // FNV-1a
    for (const char *p = name; *p != '\0'; p++) {
      unsigned char c = static_cast<unsigned char>(*p);
      h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 16777619u;
    }
    unsigned char &byte = bits_[(h / 8) % sizeof bits_];
    unsigned char bit = static_cast<unsigned char>(1u << (h % 8));
    bool was = (byte & bit) != 0;
    byte |= bit;
    return was;
  }

 private:
  unsigned char bits_[512] = {};
};

struct SectionPrint {
  const Invocation *in;
  Format format;
  int keys = 0;
  SeenNames seen;
};

int print_section_key(const char *Section, const char *Key, const char *Value, void *UserData) {
  SectionPrint &p = *static_cast<SectionPrint *>(UserData);
  p.keys++;
  char first[INI_BUFFERSIZE];
  if (p.format == Format::Sh) {
    if (!shell_name(Key)) {
      std::fprintf(stderr, "ini: %s: key '%s' is not a shell name, left out\n", p.in->shown, Key);
      return 1;
    }
    if (p.seen.mark(Key) && ini_find(Section, Key, first, sizeof first, p.in->file) == 1) Value = first;
  }
  print_key_line(p.format, Section, Key, Value);
  return 1;
}

// ---------------------------------------------------------------------------
// The commands. Each gets its words checked against the table: FILE is
// words[0].

int print_section(const Invocation &in, const char *section) {
  SectionPrint p;
  p.in = &in;
  p.format = in.format == Format::Default ? Format::Ini : in.format;
  int r = ini_walksection(section, print_section_key, &p, in.file);
  if (r < 0) return read_error(in);
  return section_found(section, r, p.keys) ? EXIT_DONE : EXIT_ABSENT;
}

int cmd_get(const Invocation &in) {
  const char *section = in.words[1];
  if (in.count == 2) return print_section(in, section);
  const char *key = in.words[2];
  if (in.format == Format::Sh && !shell_name(key))
    return command_usage_error(*in.cmd, "--format=sh needs a KEY that is a shell name");
  char value[INI_BUFFERSIZE];
  int r = lookup(in, section, key, value);
  if (r < 0) return EXIT_TROUBLE;
  if (r == 0 && in.count == 3) return EXIT_ABSENT;
  print_key_line(in.format, section, key, r == 1 ? value : in.words[3]);
  return EXIT_DONE;
}

// Without --existing, a missing key or section (a missing file included)
// is added; with it, only a key that is there is replaced. Another update
// may come between that check and this one. Several triples are checked
// first and then stored by one update.
int cmd_set(const Invocation &in) {
  if ((in.count - 1) % 3 != 0)
    return command_usage_error(*in.cmd, "takes FILE and then SECTION KEY VALUE, once or more");
  const int triples = (in.count - 1) / 3;
  for (int t = 0; t < triples; t++) {
    const char *section = in.words[1 + 3 * t], *key = in.words[2 + 3 * t], *value = in.words[3 + 3 * t];
    const char *why = bad_change(section, key, value);
    if (why == NULL) continue;
    if (triples == 1) return refuse(in.shown, why);
    std::fprintf(stderr, "ini: %s: cannot store [%s] %s: %s\n", in.shown, section, key, why);
    return EXIT_TROUBLE;
  }
  if (!check_updatable(in.file)) return EXIT_TROUBLE;
  if (in.existing) {
    for (int t = 0; t < triples; t++) {
      char old[INI_BUFFERSIZE];
      int r = lookup(in, in.words[1 + 3 * t], in.words[2 + 3 * t], old);
      if (r <= 0) return r < 0 ? EXIT_TROUBLE : EXIT_ABSENT;
    }
  }
  if (triples == 1) return run_update(in.file, in.words[1], in.words[2], in.words[3]);
  INI_BATCH batch;
  errno = 0;
  if (!ini_batch_begin(&batch, -1, in.file)) return file_error(in.file, "cannot update", errno);
  for (int t = 0; t < triples; t++)
    if (!ini_batch_put(&batch, in.words[1 + 3 * t], in.words[2 + 3 * t], in.words[3 + 3 * t])) {
      const int err = errno;
      ini_batch_cancel(&batch);
      return file_error(in.file, "cannot update", err);
    }
  if (ini_batch_commit(&batch)) return EXIT_DONE;
  return file_error(in.file, "cannot update", errno);
}

int cmd_del(const Invocation &in) {
  const char *section = in.words[1];
  const char *key = in.count == 3 ? in.words[2] : NULL;
  if (!check_updatable(in.file)) return EXIT_TROUBLE;
  int r;
  if (key != NULL) {
    char value[INI_BUFFERSIZE];
    r = lookup(in, section, key, value);
  } else {
    r = section_exists(in, section);
  }
  if (r < 0) return EXIT_TROUBLE;
  // What is not there is as good as deleted, as for rm -f; the store would
  // do nothing, but it would take the update lock first.
  if (r == 0) return in.existing ? EXIT_ABSENT : EXIT_DONE;
  // Another update may come between the check and this one; deleting what
  // is already gone still succeeds, so the worst case is a stale status.
  return run_update(in.file, section, key, NULL);
}

int print_header(const char *Section, const char *Key, const char *, void *) {
  if (Key == NULL) std::printf("%s\n", Section);
  return 1;
}

int cmd_sections(const Invocation &in) {
  return ini_walk(print_header, NULL, in.file) < 0 ? read_error(in) : EXIT_DONE;
}

int print_key(const char *, const char *Key, const char *, void *UserData) {
  std::printf("%s\n", Key);
  ++*static_cast<int *>(UserData);
  return 1;
}

int cmd_keys(const Invocation &in) {
  const char *section = in.words[1];
  int keys = 0;
  int r = ini_walksection(section, print_key, &keys, in.file);
  if (r < 0) return read_error(in);
  return section_found(section, r, keys) ? EXIT_DONE : EXIT_ABSENT;
}

struct DumpState {
  Format format;
  bool started = false;
  char section[INI_BUFFERSIZE];
};

int dump_line(const char *Section, const char *Key, const char *Value, void *UserData) {
  if (Key == NULL) return 1;  // a header is shown with its first key
  DumpState &st = *static_cast<DumpState *>(UserData);
  // The unnamed section comes first and has no header; a "[]" header later
  // in the file is shown as one, since its keys follow other sections.
  if (st.format == Format::Ini && (st.started ? std::strcmp(st.section, Section) != 0 : Section[0] != '\0'))
    std::printf("[%s]\n", Section);
  std::snprintf(st.section, sizeof st.section, "%s", Section);
  st.started = true;
  print_key_line(st.format, Section, Key, Value);
  return 1;
}

int cmd_dump(const Invocation &in) {
  // One shell variable per key name cannot hold the keys of several
  // sections, and the first line of a name wins in the store.
  if (in.format == Format::Sh)
    return command_usage_error(*in.cmd, "prints no --format=sh: one section does, with ini get FILE SECTION");
  DumpState st;
  st.format = in.format == Format::Default ? Format::Ini : in.format;
  return ini_walk(dump_line, &st, in.file) < 0 ? read_error(in) : EXIT_DONE;
}

// The key lines of the text on standard input, walked in turn, each put
// into the batch as set would store it.
struct MergeState {
  const Invocation *in;
  INI_BATCH *batch;
  bool nameless_header = false;  // after "[]", which no update can write
  int status = EXIT_DONE;
};

int merge_line(const char *Section, const char *Key, const char *Value, void *UserData) {
  MergeState &m = *static_cast<MergeState *>(UserData);
  if (Key == NULL) {
    m.nameless_header = Section[0] == '\0';
    return 1;
  }
  const char *why = m.nameless_header ? "it stands under \"[]\", a header that no update can write"
                                      : bad_change(Section, Key, Value);
  if (why != NULL) {
    std::fprintf(stderr, "ini: %s: cannot store [%s] %s from standard input: %s\n", m.in->shown, Section, Key,
                 why);
    m.status = EXIT_TROUBLE;
    return 0;
  }
  if (ini_batch_put(m.batch, Section, Key, Value)) return 1;
  m.status = file_error(m.in->shown, "cannot update", errno);
  return 0;
}

int cmd_merge(const Invocation &in) {
  StdinFile input;
  const char *text = input.open();
  if (text == NULL) return EXIT_TROUBLE;
  if (!check_updatable(in.file)) return EXIT_TROUBLE;
  INI_BATCH batch;
  errno = 0;
  if (!ini_batch_begin(&batch, -1, in.file)) return file_error(in.shown, "cannot update", errno);
  MergeState m;
  m.in = &in;
  m.batch = &batch;
  if (ini_walk(merge_line, &m, text) < 0 && m.status == EXIT_DONE)
    m.status = file_error(STDIN_NAME, "cannot read", errno);
  if (m.status != EXIT_DONE) {
    ini_batch_cancel(&batch);
    return m.status;
  }
  if (ini_batch_commit(&batch)) return EXIT_DONE;
  return file_error(in.shown, "cannot update", errno);
}

int dispatch(int argc, char **argv) {
  Invocation in;
  unsigned used = 0;
  Ask ask = parse(argc, argv, in, used);
  if (ask == Ask::Failed) return EXIT_TROUBLE;
  if (ask == Ask::Version) {
    std::puts("ini " INI_TOOL_VERSION);
    return EXIT_DONE;
  }
  if (in.count == 0) {
    if (ask == Ask::Help) {
      print_help(NULL);
      return EXIT_DONE;
    }
    return usage_error("no command given");
  }
  const char *name = in.words[0];
  in.cmd = find_command(name);
  if (in.cmd == NULL) {
    std::fprintf(stderr, "ini: unknown command '%s' (see ini --help)\n", name);
    return EXIT_TROUBLE;
  }
  const Command &cmd = *in.cmd;
  if (ask == Ask::Help) {
    print_help(&cmd);
    return EXIT_DONE;
  }
  in.words++;
  in.count--;
  if ((used & ~cmd.options) != 0)
    return command_usage_error(cmd, (used & ~cmd.options & OPT_FORMAT) != 0 ? "takes no --format" : "takes no --existing");
  if (in.count < cmd.min_words || in.count > cmd.max_words) {
    std::fprintf(stderr, "ini: %s takes %s (see ini %s --help)\n", cmd.name, cmd.words, cmd.name);
    return EXIT_TROUBLE;
  }
  in.file = in.shown = in.words[0];
  StdinFile input;
  if (std::strcmp(in.shown, STDIN_NAME) == 0) {
    if (cmd.updates) {
      std::fprintf(stderr, "ini: %s cannot update standard input: name the file (./- for one called -)\n",
                   cmd.name);
      return EXIT_TROUBLE;
    }
    in.file = input.open();
    if (in.file == NULL) return EXIT_TROUBLE;
  }
  if (missing_file(in)) return EXIT_ABSENT;
  return cmd.run(in);
}

}  // namespace

int main(int argc, char **argv) {
  int status = dispatch(argc, argv);
  // Output that did not arrive is a failure, even of a successful read.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ini: standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return EXIT_TROUBLE;
  }
  return status;
}
