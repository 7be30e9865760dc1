// peers.h - the contenders of the benchmark: the store, two baselines that
// mark what a line-by-line lookup and a synced rewrite cost at the least,
// and three INI libraries through their public APIs.
#ifndef BENCH_PEERS_H
#define BENCH_PEERS_H

#include <cstddef>

namespace bench {

// Looks up Key in Section of the file; copies the value into out (of size n)
// and returns whether the key was found.
typedef bool (*LookupFn)(const char *path, const char *section, const char *key, char *out,
                         size_t n);
// Sets Key in Section to Value and leaves the file synced on disk. Returns
// whether it succeeded.
typedef bool (*UpdateFn)(const char *path, const char *section, const char *key,
                         const char *value);

struct Lookup {
  const char *name;
  LookupFn fn;
};
struct Update {
  const char *name;
  UpdateFn fn;
};

// store, scan, inih, iniparser, gkeyfile
constexpr int LOOKUPS = 5;
extern const Lookup lookups[LOOKUPS];
// store, copy, iniparser, gkeyfile
constexpr int UPDATES = 4;
extern const Update updates[UPDATES];

}  // namespace bench

#endif
