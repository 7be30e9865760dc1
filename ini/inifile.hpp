// inifile.hpp - a thin C++ layer over the INI file store (inifile.h).
//
// ini::File names one file and forwards every call to the C functions, with
// the same locks, limits and results. It adds only what C++ callers need:
// std::string_view arguments, typed overloads that return the value or the
// caller's default, and a browse that takes any callable.
//
// No heap allocation, no exceptions, no RTTI: a string_view is copied into a
// zero-terminated stack buffer of INI_BUFFERSIZE bytes before it reaches the
// C functions. Since no line piece of a file is longer than 511 bytes,
// a name that does not fit that buffer (or that holds a zero byte) cannot be
// in any file: reads give the default, updates give false and write nothing.
// Updates also give false for a value that does not fit the buffer, rather
// than cut it; the store itself still cuts what does not fit its 510-byte
// line (see ini_puts).
#ifndef INIFILE_HPP
#define INIFILE_HPP

#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "inifile.h"

namespace ini {

class File {
 public:
  // The name is not copied: it must stay valid while the File is used, and
  // must not be null (updates assert it).
  explicit constexpr File(const char *filename) noexcept : name_(filename) {}
  constexpr const char *name() const noexcept { return name_; }

  // The text of Key in Section, in `buffer` (cut to N - 1 bytes), or
  // `def` when the key or the file is missing. Returns a view of the text.
  template <std::size_t N>
  std::string_view get(std::string_view section, std::string_view key, char (&buffer)[N],
                       std::string_view def = {}) const noexcept {
    static_assert(N > 0 && N <= INT_BUFFER_LIMIT, "buffer size must fit an int");
    Text s(section), k(key), d(def, Text::cut);
    // A name that cannot be in the file gets the default, cut as ini_gets cuts it.
    std::size_t n = s.ok() && k.ok() ? static_cast<std::size_t>(ini_gets(s, k, d, buffer, static_cast<int>(N), name_))
                                     : copy_cut(buffer, N, d);
    return std::string_view(buffer, n);
  }
  // A string literal as default must not turn into a bool.
  std::string_view get(std::string_view, std::string_view, const char *) const = delete;

  long get(std::string_view section, std::string_view key, long def) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() ? ini_getl(s, k, def, name_) : def;
  }
  // Read as a long; a value beyond the range of int gives its nearest limit.
  int get(std::string_view section, std::string_view key, int def) const noexcept {
    long v = get(section, key, static_cast<long>(def));
    return v > INT_LIMIT_MAX ? INT_LIMIT_MAX : v < INT_LIMIT_MIN ? INT_LIMIT_MIN : static_cast<int>(v);
  }
  bool get(std::string_view section, std::string_view key, bool def) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() ? ini_getbool(s, k, def ? 1 : 0, name_) != 0 : def;
  }
  float get(std::string_view section, std::string_view key, float def) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() ? ini_getf(s, k, def, name_) : def;
  }
  // The store keeps single precision only; pass a float (1.5f) explicitly.
  double get(std::string_view, std::string_view, double) const = delete;

  // Store a value; true when the file now holds it (ini_puts gave 1).
  bool put(std::string_view section, std::string_view key, std::string_view value) const noexcept {
    Text s(section), k(key), v(value);
    return s.ok() && k.ok() && v.ok() && ini_puts(s, k, v, name_) == 1;
  }
  bool put(std::string_view section, std::string_view key, const char *value) const noexcept {
    return value != NULL && put(section, key, std::string_view(value));
  }
  bool put(std::string_view section, std::string_view key, long value) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() && ini_putl(s, k, value, name_) == 1;
  }
  bool put(std::string_view section, std::string_view key, int value) const noexcept {
    return put(section, key, static_cast<long>(value));
  }
  // Written as "1" or "0", which get(..., bool) reads back.
  bool put(std::string_view section, std::string_view key, bool value) const noexcept {
    return put(section, key, std::string_view(value ? "1" : "0"));
  }
  bool put(std::string_view section, std::string_view key, float value) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() && ini_putf(s, k, value, name_) == 1;
  }
  bool put(std::string_view, std::string_view, double) const = delete;

  // Delete a key, or a whole section with its header. True when the file
  // no longer holds it (a missing one included).
  bool erase(std::string_view section, std::string_view key) const noexcept {
    Text s(section), k(key);
    if (!s.ok()) return false;
    if (!k.ok()) return true;  // a key that cannot be in the file is not there
    return ini_puts(s, k, NULL, name_) == 1;
  }
  bool erase_section(std::string_view section) const noexcept {
    Text s(section);
    return s.ok() && ini_puts(s, NULL, NULL, name_) == 1;
  }

  bool has_section(std::string_view section) const noexcept {
    Text s(section);
    return s.ok() && ini_hassection(s, name_) != 0;
  }
  bool has_key(std::string_view section, std::string_view key) const noexcept {
    Text s(section), k(key);
    return s.ok() && k.ok() && ini_haskey(s, k, name_) != 0;
  }

  // Name of the section header or key at a position (from 0), as
  // ini_getsection and ini_getkey give it; empty at the end.
  template <std::size_t N>
  std::string_view section_name(int index, char (&buffer)[N]) const noexcept {
    static_assert(N > 0 && N <= INT_BUFFER_LIMIT, "buffer size must fit an int");
    buffer[0] = '\0';
    int n = ini_getsection(index, buffer, static_cast<int>(N), name_);
    return std::string_view(buffer, static_cast<std::size_t>(n));
  }
  template <std::size_t N>
  std::string_view key_name(std::string_view section, int index, char (&buffer)[N]) const noexcept {
    static_assert(N > 0 && N <= INT_BUFFER_LIMIT, "buffer size must fit an int");
    buffer[0] = '\0';
    Text s(section);
    int n = s.ok() ? ini_getkey(s, index, buffer, static_cast<int>(N), name_) : 0;
    return std::string_view(buffer, static_cast<std::size_t>(n));
  }

  // Calls fn(section, key, value) for every key line, as ini_browse does;
  // the views are valid only during the call. fn may return void (the walk
  // goes on) or something testable (false ends the walk). It must not
  // throw: the walk runs inside C code, and the exception ends the process.
  // Returns true when the walk ran, false when the file cannot be read.
  template <class F>
  bool browse(F &&fn) const noexcept {
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<Fn>) {
      Fn *pointer = fn;
      return browse(pointer);
    } else {
      return ini_browse(&trampoline<Fn>, const_cast<void *>(static_cast<const void *>(std::addressof(fn))),
                        name_) != 0;
    }
  }

 private:
  static constexpr std::size_t INT_BUFFER_LIMIT = 0x7fffffff;
  static constexpr long INT_LIMIT_MAX = 0x7fffffff;
  static constexpr long INT_LIMIT_MIN = -INT_LIMIT_MAX - 1;

  // A zero-terminated copy of a view, or a refusal when it does not fit or
  // holds a zero byte (which would end it early). With `cut`, a long view is
  // cut to fit instead, as ini_gets cuts a default.
  class Text {
   public:
    enum Mode { exact, cut };
    explicit Text(std::string_view v, Mode mode = exact) noexcept {
      std::size_t n = v.size();
      if (n >= sizeof buf_) {
        ok_ = mode == cut;
        n = sizeof buf_ - 1;
      } else {
        ok_ = true;
      }
      if (n > 0) std::memcpy(buf_, v.data(), n);
      buf_[n] = '\0';
      if (mode == exact && std::memchr(buf_, '\0', n) != NULL) ok_ = false;
    }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    bool ok() const noexcept { return ok_; }
    operator const char *() const noexcept { return buf_; }

   private:
    char buf_[INI_BUFFERSIZE];
    bool ok_;
  };

  static std::size_t copy_cut(char *buffer, std::size_t size, const char *text) noexcept {
    std::size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
  }

  template <class Fn>
  static int trampoline(const char *section, const char *key, const char *value, void *data) noexcept {
    Fn &fn = *static_cast<Fn *>(data);
    std::string_view s(section), k(key), v(value);
    if constexpr (std::is_void_v<std::invoke_result_t<Fn &, std::string_view, std::string_view, std::string_view>>) {
      fn(s, k, v);
      return 1;
    } else {
      return fn(s, k, v) ? 1 : 0;
    }
  }

  const char *name_;
};

}  // namespace ini

#endif  // INIFILE_HPP
