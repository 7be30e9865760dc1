// Heap use of the log keeper over a boot and several daily passes, counted
// by the interposed allocator: the service allocates nothing of its own,
// the store nothing at all, and the one stream of a pass, the directory of
// the sweep, is freed before the pass ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "backuplog.h"
#include "counting_allocator.h"
#include "support.h"

namespace {

using footprint::AllocationCount;
using footprint::allocations;

// A pass opens the log directory once (the sweep), and the C library
// allocates a directory stream as one block. Standard output has its
// buffer from the test runner's own output by then.
const long MAX_ALLOCATIONS_PER_PASS = 1;

// Past entries in the live log at boot: few, and many.
const int FEW_ENTRIES = 3;
const int MANY_ENTRIES = 400;

// Standard output to /dev/null while the service prints its "Empty line"
// reports; the stream and its buffer stay as they are.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

struct BootRun {
  AllocationCount boot;
  std::vector<AllocationCount> passes;
};

// Boots on 2021-06-04 with a live log of entries dated 2021-06-01..03 (one
// position left empty), then runs a pass on each of the next days.
BootRun boot_and_pass(int entries) {
  svc::TempDir root;
  svc::make_dirs(root / "kiv");
  svc::make_dirs(root / "www/log");
  svc::write_file(root / "kiv/settings.inf", "L=PUMP\n");
  svc::write_file(root / "kiv/messages.conf", "[system]\nboot=Device started\n");
  std::vector<std::pair<long, std::string>> items;
  for (int i = 0; i < entries; ++i) {
    if (i == 1) continue;  // an empty position: the pass prints for it
    items.push_back({i, "2021/06/0" + std::to_string(1 + i % 3) + " - 12:00:00 : PUMP: e" +
                            std::to_string(i)});
  }
  svc::write_file(root / "www/log/status.log", svc::log_file(entries, items));
  EXPECT_EQ(backuplog_set_root(root.path().c_str()), 1);

  BootRun run;
  QuietStdout quiet;
  const struct tm boot_time = svc::make_tm(2021, 6, 4);
  AllocationCount before = allocations();
  int last_day = backuplog_start_up(&boot_time);
  run.boot = allocations() - before;
  for (int day = 5; day <= 9; ++day) {
    const struct tm now = svc::make_tm(2021, 6, day, 0, 0, 30);
    before = allocations();
    const int ran = backuplog_check(&now, &last_day);
    run.passes.push_back(allocations() - before);
    EXPECT_EQ(ran, 1) << "no pass on day " << day;
  }
  backuplog_set_root("");
  return run;
}

TEST(ServiceAllocations, BootAndPassesLeaveNothingAndDoNotGrowWithTheLog) {
  FOOTPRINT_SKIP_UNLESS_COUNTING();
  // Whatever the C library sets up once per process happens here.
  boot_and_pass(FEW_ENTRIES);
  const BootRun few = boot_and_pass(FEW_ENTRIES);
  const BootRun many = boot_and_pass(MANY_ENTRIES);
  EXPECT_EQ(few.boot.live, 0) << "the boot left allocations behind";
  EXPECT_EQ(many.boot.live, 0) << "the boot left allocations behind";
  EXPECT_LE(many.boot.total, MAX_ALLOCATIONS_PER_PASS) << "the boot runs one pass";
  EXPECT_EQ(many.boot.total, few.boot.total) << "allocations grow with the live log";
  ASSERT_EQ(few.passes.size(), many.passes.size());
  for (size_t i = 0; i < many.passes.size(); ++i) {
    SCOPED_TRACE("pass " + std::to_string(i + 1) + " after the boot");
    EXPECT_EQ(few.passes[i].live, 0);
    EXPECT_EQ(many.passes[i].live, 0);
    EXPECT_LE(many.passes[i].total, MAX_ALLOCATIONS_PER_PASS);
    EXPECT_EQ(many.passes[i].total, few.passes[i].total);
  }
  printf("boot with %d entries: %ld allocation(s); each later pass: %ld\n", MANY_ENTRIES,
         many.boot.total, many.passes.empty() ? 0L : many.passes[0].total);
}

}  // namespace
