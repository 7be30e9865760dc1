// Many writers at once, through the call and through the command, alone and
// while the archiving pass runs in a loop: every entry is stored exactly
// once, at a position of its own, and none is lost or archived twice.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <eventlog/eventlog.h>

#include "backuplog.h"
#include "fixture.h"
#include "logs.h"

namespace svc {
namespace {

constexpr int WRITERS = 8;
constexpr int PER_WRITER = 200;
constexpr int ENTRIES = WRITERS * PER_WRITER;

enum class Through { call, command };

std::string source_of(int writer) { return "w" + std::to_string(writer); }
std::string message_of(int writer, int i) { return "entry " + std::to_string(i) + " of " + source_of(writer); }

// What follows the stamp of an entry ("SOURCE: message"): the stamp has a
// fixed width of 24 characters with a four-digit year.
std::string without_stamp(const std::string &entry) {
  return entry.size() > 24 ? entry.substr(24) : "(no stamp) " + entry;
}

class Concurrency : public ServiceRoot {
 protected:
  std::string dir() const { return at("www/log"); }

  // Starts a writer that waits until the gate pipe is closed by every
  // process that holds its write end, then adds its entries, and exits 0
  // only if every one was stored.
  pid_t start_writer(int writer, Through how, const int (&gate)[2]) {
    std::string input;
    if (how == Through::command) {
      input = at("input-" + source_of(writer));
      std::string lines;
      for (int i = 0; i < PER_WRITER; ++i) lines += message_of(writer, i) + "\n";
      write_file(input, lines);
    }
    const std::string d = dir();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    close(gate[1]);
    char byte;
    if (read(gate[0], &byte, 1) != 0) _exit(3);
    if (how == Through::call) {
      for (int i = 0; i < PER_WRITER; ++i)
        if (eventlog_add_in(d.c_str(), source_of(writer).c_str(), message_of(writer, i).c_str()) != 1)
          _exit(1);
      _exit(0);
    }
    const int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(4);
    const std::string source = source_of(writer);
    execl(EVENTLOG_TOOL, EVENTLOG_TOOL, "add", "-d", d.c_str(), "-s", source.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }

  // Runs all writers at once; Kinds gives each writer's way in.
  void run_writers(const std::vector<Through> &kinds) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> pids;
    for (size_t w = 0; w < kinds.size(); ++w) pids.push_back(start_writer(static_cast<int>(w), kinds[w], gate));
    close(gate[0]);
    close(gate[1]);  // opens the gate
    for (pid_t pid : pids) {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
  }

  // Every entry of the first `writers` writers, each exactly once, in the
  // given log files together.
  void expect_each_entry_once(const std::vector<std::string> &files, int writers) {
    std::map<std::string, int> seen;
    for (const std::string &file : files) {
      const evtest::LogContents log = evtest::read_log(file);
      std::set<std::string> keys;
      long highest = -1;
      for (const auto &[key, value] : log.items) {
        EXPECT_TRUE(keys.insert(key).second) << file << ": two entries at " << key;
        highest = std::max(highest, std::stol(key.substr(4)));
        ++seen[without_stamp(value)];
      }
      EXPECT_GT(log.top, highest) << file << ": the counter is behind an entry";
    }
    for (int w = 0; w < writers; ++w) {
      for (int i = 0; i < PER_WRITER; ++i) {
        const std::string text = source_of(w) + ": " + message_of(w, i);
        EXPECT_EQ(seen[text], 1) << text;
        seen.erase(text);
      }
    }
    EXPECT_TRUE(seen.empty()) << seen.size() << " entries nobody wrote, e.g. " << seen.begin()->first;
  }

  // The live log after the writers: counter 1,600, positions 0 to 1,599.
  void expect_full_live_log() {
    const std::string live = at("www/log/status.log");
    const evtest::LogContents log = evtest::read_log(live);
    EXPECT_EQ(log.top, ENTRIES);
    ASSERT_EQ(log.items.size(), static_cast<size_t>(ENTRIES));
    std::set<std::string> keys;
    for (const auto &item : log.items) keys.insert(item.first);
    for (long i = 0; i < ENTRIES; ++i)
      EXPECT_EQ(keys.count("item" + std::to_string(i)), 1u) << "position " << i;
    expect_each_entry_once({live}, WRITERS);
  }
};

TEST_F(Concurrency, EightProcessesThroughTheCall) {
  run_writers(std::vector<Through>(WRITERS, Through::call));
  expect_full_live_log();
}

TEST_F(Concurrency, EightProcessesThroughTheCommand) {
  run_writers(std::vector<Through>(WRITERS, Through::command));
  expect_full_live_log();
}

// The pass takes "today" two days ahead of the clock, so that every entry
// is one of a past day and moves to its day log, and the emptied live log
// is deleted again and again while the writers go on.
TEST_F(Concurrency, WhileTheArchivingPassRunsInALoop) {
  const time_t later = time(nullptr) + 2 * 24 * 3600;
  struct tm today;
  localtime_r(&later, &today);
  const std::string stop = at("stop"), passes = at("passes");
  const pid_t archiver = fork();
  if (archiver == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, 1) < 0) _exit(2);
    long count = 0;
    while (!exists(stop)) {
      run_backups(&today);
      ++count;
    }
    write_file(passes, std::to_string(count));
    _exit(0);
  }
  std::vector<Through> kinds;
  for (int w = 0; w < WRITERS; ++w) kinds.push_back(w % 2 == 0 ? Through::call : Through::command);
  run_writers(kinds);
  write_file(stop, "");
  int status = -1;
  ASSERT_EQ(waitpid(archiver, &status, 0), archiver);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(std::stol(read_file(passes).value_or("0")), 1) << "the pass did not run alongside";

  pass(today);  // what the loop had not moved yet
  EXPECT_FALSE(exists(at("www/log/status.log"))) << "the last pass left entries behind";
  std::vector<std::string> day_logs;
  std::set<std::string> dates;
  for (const auto &[name, bytes] : logs()) {
    if (name == "index.log") {
      for (const auto &item : evtest::read_log(at("www/log/index.log")).items)
        EXPECT_TRUE(dates.insert(item.second).second) << "day entered twice: " << item.second;
    } else if (name != "status.log") {
      day_logs.push_back(at("www/log/" + name));
    }
  }
  EXPECT_FALSE(day_logs.empty());
  EXPECT_EQ(dates.size(), day_logs.size());
  expect_each_entry_once(day_logs, WRITERS);
}

}  // namespace
}  // namespace svc
