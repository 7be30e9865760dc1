// In-process fixture: the service's fixed paths below a private root.
#ifndef SERVICE_TEST_FIXTURE_H
#define SERVICE_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "backuplog.h"
#include "support.h"

namespace svc {

class ServiceRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(backuplog_set_root(dir_.path().c_str()), 1);
    make_dirs(dir_ / "kiv");
    make_dirs(dir_ / "www/log");
  }
  void TearDown() override {
    backuplog_set_root("");
    backuplog_set_phase_hook(nullptr);
  }

  // Path of a file below the root, e.g. at("www/log/status.log").
  std::string at(const std::string &relative) const { return dir_ / relative; }
  void put(const std::string &relative, const std::string &bytes) const {
    write_file(at(relative), bytes);
  }
  // Every file of the log directory, by name.
  Tree logs() const { return read_tree(at("www/log")); }
  Tree everything() const { return read_tree(dir_.path()); }

  // One pass; returns what it printed on standard output.
  std::string pass(const struct tm &today) {
    ::testing::internal::CaptureStdout();
    run_backups(&today);
    return ::testing::internal::GetCapturedStdout();
  }
  // Start-up after the first clock reading; returns its standard output and
  // stores the last day it reported.
  std::string start_up(const struct tm &now, int *last_day) {
    ::testing::internal::CaptureStdout();
    *last_day = backuplog_start_up(&now);
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  TempDir dir_;
};

}  // namespace svc

#endif
