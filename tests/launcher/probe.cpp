// launcher_probe OUT [ARG...] - records how this program was started, for
// tests that can only observe a daemon from outside.
//
// The record goes to OUT.tmp and is renamed to OUT once complete, so a
// reader that sees OUT sees all of it. One item per line:
//   arg TEXT        each argument, argv[0] included, in order
//   pid N / ppid N / sid N / pgid N
//   cwd TEXT
//   umask OCTAL
//   fd N TEXT       each open descriptor and what it refers to
//   env TEXT        the value of LAUNCHER_T_MARK, when set
//   blocked N...    the signals blocked at the start, by number
//   ignored N...    the signals whose disposition was SIG_IGN at the start
// (both asked of the C library, so that a user-mode emulator, which keeps
// the program's signal state itself, reports what the program sees).
// TEXT has every byte outside '!'..'~', and the backslash, written as \xHH.
// Exit status 2 when the record cannot be written.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put_text(std::string *out, const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
       *p != '\0'; ++p) {
    if (*p > ' ' && *p < 0x7f && *p != '\\') {
      out->push_back(static_cast<char>(*p));
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", *p);
      out->append(hex);
    }
  }
}

void put_line(std::string *out, const char *key, const char *text) {
  out->append(key);
  out->push_back(' ');
  put_text(out, text);
  out->push_back('\n');
}

void put_number(std::string *out, const char *key, long value) {
  out->append(key);
  out->push_back(' ');
  out->append(std::to_string(value));
  out->push_back('\n');
}

// The descriptors open when the program started, and their targets. Taken
// before the program opens anything of its own but the directory listing.
bool list_descriptors(std::string *out) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == NULL) return false;
  std::vector<int> fds;
  while (const struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  for (int fd : fds) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    target[len < 0 ? 0 : len] = '\0';
    out->append("fd " + std::to_string(fd) + " ");
    put_text(out, target);
    out->push_back('\n');
  }
  closedir(dir);
  return true;
}

void list_signals(std::string *out) {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  std::string blocked_line = "blocked", ignored_line = "ignored";
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&blocked, sig) == 1) blocked_line += " " + std::to_string(sig);
    struct sigaction action;
    if (sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
      ignored_line += " " + std::to_string(sig);
  }
  out->append(blocked_line + "\n" + ignored_line + "\n");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string record;
  if (!list_descriptors(&record)) return 2;
  list_signals(&record);
  for (int i = 0; i < argc; ++i) put_line(&record, "arg", argv[i]);
  put_number(&record, "pid", getpid());
  put_number(&record, "ppid", getppid());
  put_number(&record, "sid", getsid(0));
  put_number(&record, "pgid", getpgid(0));
  char cwd[PATH_MAX];
  put_line(&record, "cwd", getcwd(cwd, sizeof cwd) != NULL ? cwd : "?");
  const mode_t mask = umask(0);
  umask(mask);
  char octal[16];
  snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mask));
  put_line(&record, "umask", octal);
  if (const char *mark = getenv("LAUNCHER_T_MARK")) put_line(&record, "env", mark);

  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE *file = fopen(tmp.c_str(), "w");
  if (file == NULL) return 2;
  const bool written = fwrite(record.data(), 1, record.size(), file) == record.size();
  if (fclose(file) != 0 || !written) return 2;
  return rename(tmp.c_str(), argv[1]) == 0 ? 0 : 2;
}
