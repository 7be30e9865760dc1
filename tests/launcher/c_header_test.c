/* exec.h as a C program sees it. Nothing can be started from either call,
 * so both must report failure. */
#include <stddef.h>

#include "exec.h"

int main(void) {
  char *const no_args[] = {NULL};
  if (execute("") != -1) return 1;
  if (make_daemon(NULL, no_args) != -1) return 1;
  return 0;
}
