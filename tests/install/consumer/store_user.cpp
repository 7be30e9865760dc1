// A C++ program built against the installed store and launcher headers:
// stores a key, reads it back and expects the exact text. Usage:
// store_user_cxx FILE
#include <cstdio>
#include <cstring>
#include <string>

#include <eventlog/exec.h>
#include <eventlog/inifile.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_user_cxx FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  if (ini_puts("log", "item1", "\"quoted\" entry", file.c_str()) != 1) return 1;
  char value[INI_BUFFERSIZE];
  int n = ini_gets("log", "item1", "", value, sizeof value, file.c_str());
  if (std::string(value, static_cast<size_t>(n)) != "\"quoted\" entry" ||
      ini_haskey("log", "item1", file.c_str()) != 1) {
    std::fprintf(stderr, "store_user_cxx: read back \"%s\"\n", value);
    return 1;
  }
  static_assert(EXEC_ARGS_MAX == 15, "the installed launcher header");
  std::printf("c++: %s\n", value);
  return 0;
}
