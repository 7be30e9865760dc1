/* A C program built against the installed store: stores a key, reads it
 * back, and checks both. Usage: store_user FILE */
#include <stdio.h>
#include <string.h>

#include <eventlog/inifile.h>
#include <eventlog/inilock.h>

int main(int argc, char **argv) {
  char value[INI_BUFFERSIZE];
  if (argc != 2) {
    fprintf(stderr, "usage: store_user FILE\n");
    return 2;
  }
  if (ini_puts("device", "name", "gateway; east", argv[1]) != 1) {
    fprintf(stderr, "store_user: ini_puts failed\n");
    return 1;
  }
  if (ini_putl("device", "boots", -42, argv[1]) != 1) return 1;
  ini_gets("device", "name", "", value, sizeof value, argv[1]);
  if (strcmp(value, "gateway; east") != 0 || ini_getl("device", "boots", 0, argv[1]) != -42) {
    fprintf(stderr, "store_user: read back \"%s\"\n", value);
    return 1;
  }
  int lock = ini_lock_updates(argv[1]);
  if (lock < 0) return 1;
  ini_unlock_updates(lock);
  printf("c: %s\n", value);
  return 0;
}
