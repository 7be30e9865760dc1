// The C++ layer: string_view arguments reach the store exactly, typed reads
// give the value or the default, refusals write nothing, browse takes any
// callable, and nothing is allocated on the heap.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "../ini/testutil.h"
#include "inifile.hpp"
#include "layer_noexcept.h"

// Heap allocations of the whole program, counted so that a test can see
// whether a stretch of calls made any.
static std::atomic<long> g_allocations{0};
// Replaces the global allocator for the whole program, test framework included, so only
// differences between two readings of the counter mean anything. A size of 0 becomes 1 because
// malloc(0) may return null, which would be mistaken for exhaustion.
void *operator new(std::size_t n) {
  g_allocations++;
  if (void *p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms, plain and sized, must hand
// it to free.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::string_view_literals;

class Layer : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    file_ = path("l.ini");
    // Tests below depend on this exact content: nine entries, with the one before any header
    // belonging to section "". Named sections count from 0, so net is 0 and other is 1.
    write_file(file_,
               "top=1\n"
               "[net]\n"
               "host = example.org ; c\n"
               "big=99999999999\n"
               "small=-99999999999\n"
               "hex=0x1A\n"
               "flag=yes\n"
               "frac=0.25\n"
               "empty=\n"
               "[other]\n"
               "k=v\n");
  }
  std::string file_;
};

TEST_F(Layer, BuiltWithoutExceptionsItRoundTrips) { EXPECT_EQ(layer_round_trip(path("n.ini").c_str()), 0); }

TEST_F(Layer, TypedReadsGiveTheValueOrTheDefault) {
  const ini::File f(file_.c_str());
  char buf[64];
  EXPECT_EQ(f.get("net", "host", buf, "d"), "example.org");
  EXPECT_EQ(f.get("", "top", buf), "1");
  EXPECT_EQ(f.get("net", "missing", buf, "dflt"), "dflt");
  EXPECT_EQ(f.get("net", "empty", buf, "dflt"), "");  // present: not the default
  EXPECT_EQ(f.get("net", "hex", 0L), 26L);
  // Where long has 32 bits the value lies beyond it: the read gives the limit.
  const long long big = 99999999999LL;
  EXPECT_EQ(f.get("net", "big", 0L), big <= LONG_MAX ? static_cast<long>(big) : LONG_MAX);
  // An int read clamps to the limits of int, not of long, whatever the width of long.
  EXPECT_EQ(f.get("net", "big", 0), INT_MAX);
  EXPECT_EQ(f.get("net", "small", 0), INT_MIN);
  EXPECT_EQ(f.get("net", "missing", -3), -3);
  EXPECT_TRUE(f.get("net", "flag", false));
  EXPECT_FALSE(f.get("net", "host", false));  // "e...": neither yes nor no
  // The same text with the opposite default shows that the default comes back, not a fixed false.
  EXPECT_TRUE(f.get("net", "host", true));
  // 0.25 is exact in binary, so comparing floats with == is sound here.
  EXPECT_EQ(f.get("net", "frac", 1.0f), 0.25f);
  // An empty value counts as present for a text read but gives the default for a number.
  EXPECT_EQ(f.get("net", "empty", 1.5f), 1.5f);
  const ini::File missing(path("missing.ini").c_str());
  EXPECT_EQ(missing.get("net", "host", buf, "none"), "none");
  EXPECT_EQ(missing.get("net", "hex", 5L), 5L);
}

TEST_F(Layer, ViewsNeedNotEndInAZero) {
  const ini::File f(file_.c_str());
  char buf[64];
  // Each view is a prefix of a longer string: only the prefix may count.
  std::string_view section = "netXYZ"sv.substr(0, 3), key = "hostQQ"sv.substr(0, 4),
                   def = "dfltZZ"sv.substr(0, 4);
  // The literals go on after each view, so code reading up to the terminating zero would look for
  // "netXYZ" and "hostQQ" and miss the entry.
  EXPECT_EQ(f.get(section, key, buf, def), "example.org");
  EXPECT_EQ(f.get(section, "nokey", buf, def), "dflt");
  std::string out = path("v.ini");
  const ini::File g(out.c_str());
  ASSERT_TRUE(g.put(section, key, "valueTAIL"sv.substr(0, 5)));
  EXPECT_EQ(read_file(out), "[net]\nhost=value\n");
}

TEST_F(Layer, WhatCannotBeInAFileIsRefused) {
  const ini::File f(file_.c_str());
  const std::string before = read_file(file_);
  const std::string longer(600, 'x');
  // The length 5 is passed explicitly because a view built from the pointer alone would end at the
  // zero, after "ho".
  const std::string_view with_zero("ho\0st", 5);
  char buf[16];
  // Reads: the default.
  EXPECT_EQ(f.get("net", with_zero, buf, "d"), "d");
  EXPECT_EQ(f.get(longer, "host", buf, "d"), "d");
  EXPECT_EQ(f.get("net", longer, 9L), 9L);
  EXPECT_FALSE(f.has_key("net", with_zero));
  EXPECT_FALSE(f.has_section(longer));
  // Updates: false, and the file is left as it was.
  EXPECT_FALSE(f.put("net", "host", longer));
  EXPECT_FALSE(f.put("net", "host", std::string_view("a\0b", 3)));
  EXPECT_FALSE(f.put(with_zero, "k", "v"));
  EXPECT_FALSE(f.put("net", "host", static_cast<const char *>(nullptr)));
  EXPECT_FALSE(f.put("net", "host", "two\nlines"));  // the store's own refusal
  EXPECT_FALSE(f.erase_section(with_zero));
  EXPECT_TRUE(f.erase("net", longer));  // such a key is not there: nothing to do
  // One comparison of the whole file covers every update above: a refusal that still wrote
  // something would show here.
  EXPECT_EQ(read_file(file_), before);
}

TEST_F(Layer, TextsAreCutToTheCallersBuffer) {
  const ini::File f(file_.c_str());
  char small[4];
  // Four bytes hold three characters and the terminating zero; defaults and names are cut the same
  // way.
  EXPECT_EQ(f.get("net", "host", small), "exa");
  EXPECT_EQ(f.get("net", "missing", small, "defaults"), "def");
  EXPECT_EQ(f.get("net", std::string(600, 'k'), small, "defaults"), "def");
  char big[INI_BUFFERSIZE + 100];
  std::string longdef(700, 'd');
  // A buffer larger than INI_BUFFERSIZE gains nothing: the text still stops at INI_BUFFERSIZE - 1
  // characters.
  EXPECT_EQ(f.get("net", "missing", big, longdef).size(), static_cast<size_t>(INI_BUFFERSIZE - 1));
  EXPECT_EQ(f.section_name(1, small), "oth");
  EXPECT_EQ(f.key_name("net", 0, small), "hos");
  // An index past the last section gives an empty name.
  EXPECT_EQ(f.section_name(2, small), "");
}

TEST_F(Layer, TypedWritesUseTheStoresText) {
  std::string out = path("w.ini");
  const ini::File g(out.c_str());
  ASSERT_TRUE(g.put("", "b", true));
  ASSERT_TRUE(g.put("", "n", -12));
  // LONG_MIN has no positive counterpart in long, so a conversion that simply negated the value
  // would overflow.
  ASSERT_TRUE(g.put("", "l", LONG_MIN));
  ASSERT_TRUE(g.put("", "f", 2.25f));
  ASSERT_TRUE(g.put("", "t", "x;y"));
  // Booleans are stored as 1, floats with six decimals, and text holding a semicolon is quoted,
  // since the bare character could start a comment.
  EXPECT_EQ(read_file(out), "b=1\nn=-12\nl=" + std::to_string(LONG_MIN) + "\nf=2.250000\nt=\"x;y\"\n");
  ASSERT_TRUE(g.erase("", "n"));
  // Erasing an absent key succeeds and leaves the other entries alone.
  ASSERT_TRUE(g.erase("", "missing"));
  EXPECT_EQ(read_file(out), "b=1\nl=" + std::to_string(LONG_MIN) + "\nf=2.250000\nt=\"x;y\"\n");
}

// Goes on past "top", whose section is "", and returns false at the first entry of net.
bool stop_at_net(std::string_view section, std::string_view, std::string_view) { return section != "net"; }

TEST_F(Layer, BrowseTakesAnyCallable) {
  const ini::File f(file_.c_str());
  std::string seen;
  auto all = [&seen](std::string_view s, std::string_view k, std::string_view v) {
    seen += std::string(s) + "|" + std::string(k) + "|" + std::string(v) + "\n";
  };
  ASSERT_TRUE(f.browse(all));
  EXPECT_EQ(seen,
            "|top|1\nnet|host|example.org\nnet|big|99999999999\nnet|small|-99999999999\nnet|hex|0x1A\n"
            "net|flag|yes\nnet|frac|0.25\nnet|empty|\nother|k|v\n");

  int calls = 0;
  // The results are 1 < 3, 2 < 3, then 3 < 3, which is false and ends the walk at the third call.
  // Stopping early still counts as success.
  ASSERT_TRUE(f.browse([&calls](std::string_view, std::string_view, std::string_view) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);

  struct Counter {
    int *n;
    // Being const lets browse call it on a const object, so the count lives behind a pointer. The
    // int result 1 converts to true and the walk continues.
    int operator()(std::string_view, std::string_view, std::string_view) const { return ++*n, 1; }
  };
  int n = 0;
  const Counter counter{&n};
  ASSERT_TRUE(f.browse(counter));
  EXPECT_EQ(n, 9);

  // The function is passed both by name and by address, as the two may deduce different callable
  // types.
  EXPECT_TRUE(f.browse(stop_at_net));
  EXPECT_TRUE(f.browse(&stop_at_net));
  // A file that cannot be opened makes browse fail, unlike a walk the callback stopped.
  EXPECT_FALSE(ini::File(path("missing.ini").c_str()).browse(all));
}

TEST_F(Layer, NoHeapAllocation) {
  const ini::File f(file_.c_str());
  std::string out = path("h.ini");
  const ini::File g(out.c_str());
  char buf[INI_BUFFERSIZE];
  int keys = 0;
  // Paths and buffers are prepared before this reading, and the EXPECT checks wait until after the
  // second one, because strings and the test framework may allocate themselves.
  long before = g_allocations.load();
  // Results are gathered in one bool so that no test macro runs inside the measured stretch; the
  // chain ends at the first failure.
  bool ok = g.put("s", "k", "v") && g.put("s", "n", 5L) && g.put("s", "f", 0.5f) &&
            f.get("net", "host", buf) == "example.org" && f.get("net", "hex", 0L) == 26 &&
            f.browse([&keys](std::string_view, std::string_view, std::string_view) { keys++; }) &&
            g.erase("s", "k") && g.erase_section("s");
  long after = g_allocations.load();
  EXPECT_TRUE(ok);
  EXPECT_EQ(keys, 9);
  EXPECT_EQ(after - before, 0);
}

}  // namespace
