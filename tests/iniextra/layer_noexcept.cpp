// Every call of the C++ layer, built without exceptions and RTTI as the
// shipped programs are; layer_test.cpp runs it.
#include "layer_noexcept.h"

#include "inifile.hpp"

namespace {
// A plain function takes its place beside lambdas as a browse callable; returning true each time
// keeps the walk going to the end.
bool count_all(std::string_view, std::string_view, std::string_view) { return true; }
}

// Each check group owns one bit, so a wrong text read alone gives 4. The file must start absent or
// empty, as section 0 and the entry count are checked.
int layer_round_trip(const char *filename) {
  const ini::File f(filename);
  int failed = 0;
  if (!f.put("s", "text", "a \"quoted\" ; value")) failed |= 1 << 0;
  if (!f.put("s", "long", -42L) || !f.put("s", "int", 7) || !f.put("s", "flag", true) ||
      !f.put("s", "frac", 2.5f))
    failed |= 1 << 1;
  char buf[64];
  if (f.get("s", "text", buf) != "a \"quoted\" ; value") failed |= 1 << 2;
  if (f.get("s", "long", 0L) != -42L || f.get("s", "int", 0) != 7 || !f.get("s", "flag", false) ||
      f.get("s", "frac", 0.0f) != 2.5f)
    failed |= 1 << 3;
  if (!f.has_section("s") || !f.has_key("s", "int")) failed |= 1 << 4;
  // Indexes start at 0 and follow the order of the puts: text, long, int.
  if (f.section_name(0, buf) != "s" || f.key_name("s", 1, buf) != "long") failed |= 1 << 5;
  int seen = 0;
  // The callback returns nothing, so it cannot stop the walk and must see all five keys.
  if (!f.browse([&seen](std::string_view, std::string_view, std::string_view) { seen++; }) || seen != 5)
    failed |= 1 << 6;
  if (!f.browse(count_all)) failed |= 1 << 7;
  if (!f.erase("s", "int") || f.has_key("s", "int") || !f.erase_section("s") || f.has_section("s"))
    failed |= 1 << 8;
  return failed;
}
