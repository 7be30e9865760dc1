/*
 * sandbox.c - run a program against a private /kiv and /www.
 *
 * usage: backuplog-sandbox [-t SECONDS] SEED OUT PROGRAM [ARGUMENT...]
 *
 * Makes a private mount namespace (root only), mounts an empty tmpfs on /kiv
 * and on /www (creating the two mount points on the real root when they are
 * missing; they stay there, empty), copies SEED/kiv and SEED/www into them
 * when they exist, runs PROGRAM with the standard descriptors and the
 * environment of this process, and once it has ended copies /kiv and /www to
 * OUT/kiv and OUT/www. Nothing of the real /kiv or /www is seen or touched.
 * A PROGRAM still running after SECONDS (default 60) is killed.
 *
 * Exit status: that of PROGRAM, 128 + N when signal N ended it, 124 when it
 * was killed for taking too long, 2 for a usage error, 70 when seeding or
 * collecting the files failed, 77 when the namespace or the mounts cannot be
 * made (not root, say): tests take 77 as "skip".
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum {
  EXIT_USAGE = 2,
  EXIT_FILES = 70,
  EXIT_CANNOT = 77,
  EXIT_TIMEOUT = 124,
  EXIT_SIGNAL_BASE = 128
};

static const char *const MOUNTS[] = {"/kiv", "/www"};
#define MOUNT_COUNT (sizeof MOUNTS / sizeof MOUNTS[0])

static volatile sig_atomic_t g_timed_out;
static volatile pid_t g_child;

static void on_alarm(int sig) {
  (void)sig;
  g_timed_out = 1;
  if (g_child > 0) kill(g_child, SIGKILL);
}

static int copy_file(const char *from, const char *to, mode_t mode) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buffer[65536];
  int status = 0;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      status = -1;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        status = -1;
        break;
      }
      done += put;
    }
    if (status != 0) break;
  }
  if (close(out) != 0) status = -1;
  close(in);
  return status;
}

/* Copies the tree From (directories and regular files) into To. */
static int copy_tree(const char *from, const char *to) {
  struct stat st;
  if (lstat(from, &st) != 0) return -1;
  if (S_ISREG(st.st_mode)) return copy_file(from, to, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return 0; /* links, devices: not part of a seed */
  if (mkdir(to, st.st_mode & 07777) != 0 && errno != EEXIST) return -1;
  DIR *dir = opendir(from);
  if (dir == NULL) return -1;
  int status = 0;
  const struct dirent *entry;
  while (status == 0 && (entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    char a[4096], b[4096];
    if (snprintf(a, sizeof a, "%s/%s", from, entry->d_name) >= (int)sizeof a ||
        snprintf(b, sizeof b, "%s/%s", to, entry->d_name) >= (int)sizeof b)
      status = -1;
    else
      status = copy_tree(a, b);
  }
  closedir(dir);
  return status;
}

static int cannot(const char *what, const char *path) {
  fprintf(stderr, "backuplog-sandbox: cannot %s%s%s: %s%s\n", what,
          path ? " " : "", path ? path : "", strerror(errno),
          errno == EPERM ? " (a private mount namespace needs root)" : "");
  return EXIT_CANNOT;
}

static int make_namespace(void) {
  if (unshare(CLONE_NEWNS) != 0) return cannot("make a mount namespace", NULL);
  /* Without this the tmpfs mounts below would propagate to the real root. */
  if (mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
    return cannot("make the mounts private", NULL);
  for (size_t i = 0; i < MOUNT_COUNT; ++i) {
    if (mkdir(MOUNTS[i], 0755) != 0 && errno != EEXIST)
      return cannot("create", MOUNTS[i]);
    if (mount("tmpfs", MOUNTS[i], "tmpfs", 0, "mode=0755") != 0)
      return cannot("mount a tmpfs on", MOUNTS[i]);
  }
  return 0;
}

/* Copies Base/kiv to /kiv and Base/www to /www (Inward), or the reverse. */
static int transfer(const char *base, int inward) {
  for (size_t i = 0; i < MOUNT_COUNT; ++i) {
    char outside[4096];
    if (snprintf(outside, sizeof outside, "%s%s", base, MOUNTS[i]) >= (int)sizeof outside)
      return -1;
    struct stat st;
    if (inward && stat(outside, &st) != 0) continue; /* nothing to seed */
    const int status = inward ? copy_tree(outside, MOUNTS[i])
                              : copy_tree(MOUNTS[i], outside);
    if (status != 0) {
      fprintf(stderr, "backuplog-sandbox: cannot copy %s: %s\n",
              inward ? outside : MOUNTS[i], strerror(errno));
      return -1;
    }
  }
  return 0;
}

static int run(char **argv) {
  const pid_t child = fork();
  if (child < 0) {
    perror("backuplog-sandbox: fork");
    return EXIT_FILES;
  }
  if (child == 0) {
    execv(argv[0], argv);
    fprintf(stderr, "backuplog-sandbox: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  g_child = child;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) {
      perror("backuplog-sandbox: waitpid");
      return EXIT_FILES;
    }
  g_child = 0;
  alarm(0);
  if (g_timed_out) {
    fprintf(stderr, "backuplog-sandbox: %s took too long and was killed\n", argv[0]);
    return EXIT_TIMEOUT;
  }
  if (WIFSIGNALED(status)) return EXIT_SIGNAL_BASE + WTERMSIG(status);
  return WEXITSTATUS(status);
}

int main(int argc, char **argv) {
  unsigned timeout = 60;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-t") == 0) {
    timeout = (unsigned)strtoul(argv[2], NULL, 10);
    first = 3;
  }
  if (argc - first < 3) {
    fprintf(stderr, "usage: backuplog-sandbox [-t SECONDS] SEED OUT PROGRAM [ARGUMENT...]\n");
    return EXIT_USAGE;
  }
  const char *seed = argv[first], *out = argv[first + 1];
  const int made = make_namespace();
  if (made != 0) return made;
  if (transfer(seed, 1) != 0) return EXIT_FILES;
  signal(SIGALRM, on_alarm);
  alarm(timeout);
  const int status = run(argv + first + 2);
  if (mkdir(out, 0755) != 0 && errno != EEXIST) {
    cannot("create", out);
    return EXIT_FILES;
  }
  if (transfer(out, 0) != 0) return EXIT_FILES;
  return status;
}
