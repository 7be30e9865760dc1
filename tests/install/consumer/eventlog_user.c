/* A C program built against the installed event log libraries: adds an
 * entry to the live log of DIR and reads it back. Usage: eventlog_user DIR */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <eventlog/eventlog.h>
#include <eventlog/reader.h>
#include <eventlog/inifile.h>

static const char MESSAGE[] = "installed \"ok\"; #1";

int main(int argc, char **argv) {
  char live[INI_BUFFERSIZE], value[INI_BUFFERSIZE];
  const char *text;
  if (argc != 2) {
    fprintf(stderr, "usage: eventlog_user DIR\n");
    return 2;
  }
  if (eventlog_add_in(argv[1], "consumer", MESSAGE) != 1) {
    fprintf(stderr, "eventlog_user: eventlog_add_in: %s\n", strerror(errno));
    return 1;
  }
  if (!eventlog_path(live, sizeof live, argv[1], EVENTLOG_LIVE_LOG)) return 1;
  ini_gets(EVENTLOG_LOG_SECTION, "item0", "", value, sizeof value, live);
  text = strstr(value, " : consumer: ");
  if (text == NULL || strcmp(text + strlen(" : consumer: "), MESSAGE) != 0) {
    fprintf(stderr, "eventlog_user: read back \"%s\"\n", value);
    return 1;
  }
  printf("eventlog: %s\n", value);
  return 0;
}
