/* The public headers compile as C, and a C program links and uses them. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "inifile.h"
#include "inilock.h"

static int count_keys(const char *Section, const char *Key, const char *Value, void *UserData) {
  (void)Section, (void)Key, (void)Value;
  /* Nothing but this counter links the callback to main, which expects exactly 2 after the walk:
     one call each for "k" and "n". */
  ++*(int *)UserData;
  return 1;
}

int main(void) {
  char name[] = "/tmp/ini_c_api_XXXXXX";
  char buf[INI_BUFFERSIZE];
  int keys = 0;
  int fd = mkstemp(name);
  if (fd < 0) return 2;
  close(fd);
  /* mkstemp has created an empty file; removing it keeps the name but makes the first ini_puts
     start with no file. */
  unlink(name);
  /* The semicolon would start a comment in an unquoted value, so all 3 characters must come back. */
  if (!ini_puts("s", "k", "v;x", name) || !ini_putl("s", "n", -12, name)) return 3;
  if (ini_gets("s", "k", "", buf, sizeof buf, name) != 3 || strcmp(buf, "v;x") != 0) return 4;
  if (ini_getl("s", "n", 0, name) != -12) return 5;
  if (ini_getkey("s", 1, buf, sizeof buf, name) != 1 || strcmp(buf, "n") != 0) return 6;
  if (!ini_browse(count_keys, &keys, name) || keys != 2) return 7;
  if (QUOTE_VERBATIM != 0 || QUOTE_ENQUOTE != 1 || QUOTE_UNESCAPE != 2) return 8;
  unlink(name);
  puts("ok");
  return 0;
}
