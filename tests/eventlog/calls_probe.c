/* Adds two entries to the device's own event log through the C interface:
 * one plain, one formatted. Exit status 0 when both were stored. */
#include <eventlog/eventlog.h>

int main(void) {
  if (eventlog_add("probe", "plain") != 1) return 1;
  if (eventlog_addf("probe", "%s %d %05.1f %c", "x", 42, 3.14159, 'y') != 1) return 2;
  return 0;
}
