// The archiving pass as the service made it before it learned to batch its
// writes: one store call per position and per change, in the order of the
// four phases. The tests hold the service's pass to the files and the output
// this one gives.
#ifndef SERVICE_TEST_REFERENCE_PASS_H
#define SERVICE_TEST_REFERENCE_PASS_H

#include <ctime>
#include <string>

namespace svc {

// One pass over the log directory below Root (Root + "/www/log/"), for the
// day Today. Returns what it printed.
std::string reference_pass(const std::string &root, const struct tm &today);

}  // namespace svc

#endif
