// peers.cpp - the store, the baselines and the peer libraries behind one
// signature each for a lookup and an update.

#include "peers.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <glib.h>
#include <ini.h>
#include <iniparser.h>

#include "inifile.h"

namespace bench {

namespace {

// Buffer of the baselines: large enough that system calls cost next to
// nothing against the bytes they move.
constexpr size_t BASELINE_BUFFER = 1 << 20;
char baseline_buffer[BASELINE_BUFFER];

std::string dir_of(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string(".") : std::string(path, static_cast<size_t>(slash - path));
}

bool fsync_dir(const char *path) {
  int fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void copy_out(const char *value, size_t len, char *out, size_t n) {
  if (len >= n) len = n - 1;
  std::memcpy(out, value, len);
  out[len] = '\0';
}

// ---------------------------------------------------------------------------
// The store

bool store_lookup(const char *path, const char *section, const char *key, char *out, size_t n) {
  // An empty default tells a missing key apart: no probe has an empty value.
  return ini_gets(section, key, "", out, static_cast<int>(n), path) > 0;
}

bool store_update(const char *path, const char *section, const char *key, const char *value) {
  return ini_puts(section, key, value, path) == 1;
}

// ---------------------------------------------------------------------------
// Plain scan: read in large pieces, find each line end with memchr, compare
// the header and the key with memcmp, stop at the match. It knows the exact
// layout the benchmark writes (no leading blanks, no quotes), so it is the
// floor for any lookup that reads line by line.

bool scan_match(const char *line, size_t len, const char *header, size_t hlen, const char *key,
                size_t klen, bool *in_section, char *out, size_t n) {
  if (len > 0 && line[0] == '[') {
    *in_section = len == hlen && std::memcmp(line, header, hlen) == 0;
    return false;
  }
  if (!*in_section || len <= klen || std::memcmp(line, key, klen) != 0) return false;
  const char *p = line + klen, *end = line + len;
  if (*p != '=' && *p != ' ') return false;
  while (p < end && (*p == ' ' || *p == '=')) ++p;
  while (end > p && (end[-1] == ' ' || end[-1] == '\r')) --end;
  copy_out(p, static_cast<size_t>(end - p), out, n);
  return true;
}

bool scan_lookup(const char *path, const char *section, const char *key, char *out, size_t n) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string header = std::string("[") + section + "]";
  const size_t klen = std::strlen(key);
  bool in_section = false, found = false;
  size_t have = 0;
  for (;;) {
    ssize_t r = read(fd, baseline_buffer + have, BASELINE_BUFFER - have);
    if (r <= 0) break;
    have += static_cast<size_t>(r);
    const char *p = baseline_buffer, *end = baseline_buffer + have;
    while (const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
      if (scan_match(p, static_cast<size_t>(nl - p), header.data(), header.size(), key, klen,
                     &in_section, out, n)) {
        found = true;
        break;
      }
      p = nl + 1;
    }
    if (found) break;
    have = static_cast<size_t>(end - p);
    std::memmove(baseline_buffer, p, have);
  }
  close(fd);
  return found;
}

// Copy: read the whole file and write it to a temporary file, fsync it,
// rename it over the file and fsync the directory, the same durability work
// as the store's rewrite. The change itself is left out: this is the floor.
bool copy_update(const char *path, const char *, const char *, const char *) {
  const std::string tmp = std::string(path) + ".copy~";
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    ssize_t r = read(in, baseline_buffer, BASELINE_BUFFER);
    if (r < 0) ok = false;
    if (r <= 0) break;
    for (ssize_t done = 0; ok && done < r;) {
      ssize_t w = write(out, baseline_buffer + done, static_cast<size_t>(r - done));
      if (w <= 0) ok = false;
      done += w;
    }
  }
  close(in);
  if (out >= 0) {
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
  }
  ok = ok && rename(tmp.c_str(), path) == 0;
  return ok && fsync_dir(path);
}

// ---------------------------------------------------------------------------
// inih: a handler that remembers the match. The library goes on after a
// handler's result, so the line reader ends the stream once the key is found.

struct InihLookup {
  FILE *file;
  const char *section, *key;
  char *out;
  size_t n;
  bool found;
};

char *inih_reader(char *str, int num, void *stream) {
  InihLookup *l = static_cast<InihLookup *>(stream);
  return l->found ? nullptr : std::fgets(str, num, l->file);
}

int inih_handler(void *user, const char *section, const char *name, const char *value) {
  InihLookup *l = static_cast<InihLookup *>(user);
  if (!l->found && std::strcmp(section, l->section) == 0 && std::strcmp(name, l->key) == 0) {
    copy_out(value, std::strlen(value), l->out, l->n);
    l->found = true;
  }
  return 1;
}

bool inih_lookup(const char *path, const char *section, const char *key, char *out, size_t n) {
  FILE *f = std::fopen(path, "re");
  if (f == nullptr) return false;
  InihLookup l = {f, section, key, out, n, false};
  ini_parse_stream(inih_reader, &l, inih_handler, &l);
  std::fclose(f);
  return l.found;
}

// ---------------------------------------------------------------------------
// iniparser: load the whole file into its dictionary, then ask.

bool iniparser_lookup(const char *path, const char *section, const char *key, char *out,
                      size_t n) {
  dictionary *d = iniparser_load(path);
  if (d == nullptr) return false;
  const std::string entry = std::string(section) + ":" + key;
  const char *v = iniparser_getstring(d, entry.c_str(), nullptr);
  if (v != nullptr) copy_out(v, std::strlen(v), out, n);
  iniparser_freedict(d);
  return v != nullptr;
}

// Load, set, dump to a temporary file, fsync, rename, fsync the directory.
bool iniparser_update(const char *path, const char *section, const char *key, const char *value) {
  dictionary *d = iniparser_load(path);
  if (d == nullptr) return false;
  const std::string entry = std::string(section) + ":" + key;
  bool ok = iniparser_set(d, entry.c_str(), value) == 0;
  const std::string tmp = std::string(path) + ".iniparser~";
  FILE *f = ok ? std::fopen(tmp.c_str(), "we") : nullptr;
  if (f != nullptr) {
    iniparser_dump_ini(d, f);
    ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0 && fsync_dir(path);
  } else {
    ok = false;
  }
  iniparser_freedict(d);
  return ok;
}

// ---------------------------------------------------------------------------
// GLib's GKeyFile: load the whole file, then ask; save writes a temporary
// file and renames it (synced by GLib itself when the file exists).

bool gkeyfile_lookup(const char *path, const char *section, const char *key, char *out,
                     size_t n) {
  GKeyFile *kf = g_key_file_new();
  bool found = false;
  if (g_key_file_load_from_file(kf, path, G_KEY_FILE_NONE, nullptr)) {
    gchar *v = g_key_file_get_string(kf, section, key, nullptr);
    if (v != nullptr) {
      copy_out(v, std::strlen(v), out, n);
      g_free(v);
      found = true;
    }
  }
  g_key_file_free(kf);
  return found;
}

bool gkeyfile_update(const char *path, const char *section, const char *key, const char *value) {
  GKeyFile *kf = g_key_file_new();
  bool ok = g_key_file_load_from_file(kf, path, G_KEY_FILE_KEEP_COMMENTS, nullptr);
  if (ok) {
    g_key_file_set_string(kf, section, key, value);
    ok = g_key_file_save_to_file(kf, path, nullptr);
  }
  g_key_file_free(kf);
  return ok;
}

}  // namespace

const Lookup lookups[LOOKUPS] = {{"store", store_lookup},
                                 {"scan", scan_lookup},
                                 {"inih", inih_lookup},
                                 {"iniparser", iniparser_lookup},
                                 {"gkeyfile", gkeyfile_lookup}};

const Update updates[UPDATES] = {{"store", store_update},
                                 {"copy", copy_update},
                                 {"iniparser", iniparser_update},
                                 {"gkeyfile", gkeyfile_update}};

}  // namespace bench
