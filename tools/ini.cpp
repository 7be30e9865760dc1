// ini - read and change INI files from the shell, through the same store,
// and so under the same locks, as the service.
//
// Reads use the store's checked reads (ini_find, ini_walk, ini_walksection),
// which tell a missing file (read as an empty one) from one that cannot be
// read, and an empty name from the end of the names. Updates go through
// ini_puts only.
//
// The program runs without libstdc++: no iostream, no std::string, no new.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inifile.h"

#ifndef INI_TOOL_VERSION
#define INI_TOOL_VERSION "unknown"
#endif

namespace {

// Exit statuses, as documented in --help.
constexpr int EXIT_DONE = 0;     // done, or found
constexpr int EXIT_ABSENT = 1;   // the key or section is not there
constexpr int EXIT_TROUBLE = 2;  // usage error, or a file that cannot be read or written

// Limits of the lines the store writes (every line at most 510 bytes with
// its "\n"): a longer name or value would be cut without notice, so the
// tool refuses it first.
constexpr size_t WRITTEN_LINE_MAX = INI_BUFFERSIZE - 2;       // 510, "\n" included
constexpr size_t SECTION_MAX = WRITTEN_LINE_MAX - 3;          // 507: "[", "]" and "\n" around it
constexpr size_t KEY_MAX = WRITTEN_LINE_MAX - 2;              // 508: "=" and "\n" after it
constexpr size_t FILENAME_MAX_LEN = INI_BUFFERSIZE - 1;       // 511: the temporary name must fit

const char USAGE[] =
    "usage: ini get FILE SECTION KEY [DEFAULT]\n"
    "       ini set FILE SECTION KEY VALUE\n"
    "       ini del FILE SECTION [KEY]\n"
    "       ini sections FILE\n"
    "       ini keys FILE SECTION\n"
    "       ini dump FILE\n"
    "       ini --help | --version\n";

const char HELP[] =
    "\n"
    "Reads and changes INI files through the event log's INI store, under the\n"
    "same locks as the service. SECTION \"\" means the keys before the first\n"
    "section header. Section and key names match regardless of ASCII case.\n"
    "\n"
    "  get       print the value of KEY; when it is missing, print DEFAULT if\n"
    "            given (status 0), else nothing (status 1)\n"
    "  set       store VALUE under KEY, creating the file or section if needed\n"
    "  del       delete KEY, or without KEY the whole SECTION\n"
    "  sections  print the section names, one a line, in file order\n"
    "  keys      print the key names of the first SECTION of that name\n"
    "  dump      print every key line: a \"[section]\" line whenever the section\n"
    "            changes, then \"key=value\" with the value as get prints it\n"
    "\n"
    "A missing file reads as an empty one. set refuses, with status 2, what the\n"
    "store cannot read back exactly: a line break, a value or name too long for\n"
    "the 510-byte line, a value with whitespace at either end unless it is\n"
    "written quoted (it holds '\"', ';' or '#', or ends in a space), and names\n"
    "that would not read back as given.\n"
    "\n"
    "Exit status: 0 done or found; 1 the key or section is not there;\n"
    "2 usage error, or a file that cannot be read or written.\n";

int usage_error(const char *what) {
  std::fprintf(stderr, "ini: %s (see ini --help)\n", what);
  return EXIT_TROUBLE;
}

int file_error(const char *file, const char *what, int err) {
  std::fprintf(stderr, "ini: %s: %s: %s\n", file, what, std::strerror(err != 0 ? err : EIO));
  return EXIT_TROUBLE;
}

int refuse(const char *file, const char *why) {
  std::fprintf(stderr, "ini: %s: cannot store: %s\n", file, why);
  return EXIT_TROUBLE;
}

bool blank(char c) { return ini_isblank(static_cast<unsigned char>(c)) != 0; }

// A checked read that failed: print the reason.
int read_error(const char *file) { return file_error(file, "cannot read", errno); }

int ignore_line(const char *, const char *, const char *, void *) { return 1; }

int count_key(const char *, const char *, const char *, void *UserData) {
  ++*static_cast<int *>(UserData);
  return 1;
}

// Whether the section is there: a named one when its header is, the
// unnamed one when it holds a key line. Returns 1, 0, or -1 after an error
// was printed.
int section_exists(const char *file, const char *section) {
  int keys = 0;
  int r = ini_walksection(section, section[0] != '\0' ? ignore_line : count_key, &keys, file);
  if (r < 0) {
    read_error(file);
    return -1;
  }
  return section[0] != '\0' ? r : keys > 0;
}

// Looks the key up as ini_gets does. Returns 1 with the value in `value`
// (INI_BUFFERSIZE bytes), 0 when missing, -1 after an error was printed.
int lookup(const char *file, const char *section, const char *key, char *value) {
  int r = ini_find(section, key, value, INI_BUFFERSIZE, file);
  if (r < 0) read_error(file);
  return r;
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

// The store quotes a value that holds '"', ';' or '#' or ends in a space
// (byte 32 only), and escapes each '"' with a backslash. Only a quoted value
// keeps whitespace at its ends: unquoted, the reader skips it before the
// value and strips it after.
const char *bad_value(const char *key, const char *value) {
  size_t len = std::strlen(value);
  if (std::strchr(value, '\n') != NULL) return "the value holds a line break";
  bool quoted = std::strpbrk(value, "\";#") != NULL || (len > 0 && value[len - 1] == ' ');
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

int cmd_get(int argc, char **argv) {
  if (argc != 5 && argc != 6) return usage_error("get takes FILE SECTION KEY [DEFAULT]");
  const char *file = argv[2];
  char value[INI_BUFFERSIZE];
  int r = lookup(file, argv[3], argv[4], value);
  if (r < 0) return EXIT_TROUBLE;
  if (r == 0) {
    if (argc == 5) return EXIT_ABSENT;
    std::printf("%s\n", argv[5]);
    return EXIT_DONE;
  }
  std::printf("%s\n", value);
  return EXIT_DONE;
}

int cmd_set(int argc, char **argv) {
  if (argc != 6) return usage_error("set takes FILE SECTION KEY VALUE");
  const char *file = argv[2], *section = argv[3], *key = argv[4], *value = argv[5];
  const char *why = bad_name(section, SECTION_MAX, false);
  if (why == NULL) why = bad_name(key, KEY_MAX, true);
  if (why == NULL) why = bad_value(key, value);
  if (why != NULL) return refuse(file, why);
  if (!check_updatable(file)) return EXIT_TROUBLE;
  return run_update(file, section, key, value);
}

int cmd_del(int argc, char **argv) {
  if (argc != 4 && argc != 5) return usage_error("del takes FILE SECTION [KEY]");
  const char *file = argv[2], *section = argv[3];
  const char *key = argc == 5 ? argv[4] : NULL;
  if (!check_updatable(file)) return EXIT_TROUBLE;
  int r;
  if (key != NULL) {
    char value[INI_BUFFERSIZE];
    r = lookup(file, section, key, value);
  } else {
    r = section_exists(file, section);
  }
  if (r < 0) return EXIT_TROUBLE;
  if (r == 0) return EXIT_ABSENT;
  // Another update may come between the check and this one; deleting what
  // is already gone still succeeds, so the worst case is a stale status.
  return run_update(file, section, key, NULL);
}

int print_header(const char *Section, const char *Key, const char *, void *) {
  if (Key == NULL) std::printf("%s\n", Section);
  return 1;
}

int cmd_sections(int argc, char **argv) {
  if (argc != 3) return usage_error("sections takes FILE");
  const char *file = argv[2];
  return ini_walk(print_header, NULL, file) < 0 ? read_error(file) : EXIT_DONE;
}

int print_key(const char *, const char *Key, const char *, void *UserData) {
  std::printf("%s\n", Key);
  ++*static_cast<int *>(UserData);
  return 1;
}

int cmd_keys(int argc, char **argv) {
  if (argc != 4) return usage_error("keys takes FILE SECTION");
  const char *file = argv[2], *section = argv[3];
  int keys = 0;
  int r = ini_walksection(section, print_key, &keys, file);
  if (r < 0) return read_error(file);
  // A named section is there with its header; the unnamed one with a key.
  return (section[0] != '\0' ? r > 0 : keys > 0) ? EXIT_DONE : EXIT_ABSENT;
}

struct DumpState {
  bool started = false;
  char section[INI_BUFFERSIZE];
};

int dump_line(const char *Section, const char *Key, const char *Value, void *UserData) {
  if (Key == NULL) return 1;  // a header is shown with its first key
  DumpState &st = *static_cast<DumpState *>(UserData);
  // The unnamed section comes first and has no header; a "[]" header later
  // in the file is shown as one, since its keys follow other sections.
  if (st.started ? std::strcmp(st.section, Section) != 0 : Section[0] != '\0')
    std::printf("[%s]\n", Section);
  std::snprintf(st.section, sizeof st.section, "%s", Section);
  st.started = true;
  std::printf("%s=%s\n", Key, Value);
  return 1;
}

int cmd_dump(int argc, char **argv) {
  if (argc != 3) return usage_error("dump takes FILE");
  const char *file = argv[2];
  DumpState st;
  return ini_walk(dump_line, &st, file) < 0 ? read_error(file) : EXIT_DONE;
}

int dispatch(int argc, char **argv) {
  if (argc < 2) return usage_error("no command given");
  const char *cmd = argv[1];
  if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    return EXIT_DONE;
  }
  if (std::strcmp(cmd, "--version") == 0) {
    std::puts("ini " INI_TOOL_VERSION);
    return EXIT_DONE;
  }
  if (std::strcmp(cmd, "get") == 0) return cmd_get(argc, argv);
  if (std::strcmp(cmd, "set") == 0) return cmd_set(argc, argv);
  if (std::strcmp(cmd, "del") == 0) return cmd_del(argc, argv);
  if (std::strcmp(cmd, "sections") == 0) return cmd_sections(argc, argv);
  if (std::strcmp(cmd, "keys") == 0) return cmd_keys(argc, argv);
  if (std::strcmp(cmd, "dump") == 0) return cmd_dump(argc, argv);
  std::fprintf(stderr, "ini: unknown command '%s' (see ini --help)\n", cmd);
  return EXIT_TROUBLE;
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
