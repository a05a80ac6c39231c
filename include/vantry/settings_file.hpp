// vantry::settings_file: a Vantry settings file for C++17 programs that link the store directly,
// with no component, registration or runtime. The same files, rules and behaviour as the Vantry
// component (it is the same code). Installed header of libvantry-settings; no platform macros.
// A settings_file is used on one thread at a time; separate objects share nothing.
#ifndef VANTRY_SETTINGS_FILE_HPP
#define VANTRY_SETTINGS_FILE_HPP

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define VANTRY_SETTINGS_API __attribute__((visibility("default")))
#else
#define VANTRY_SETTINGS_API
#endif

namespace vantry {

// Named as the standard library is (settings_file, open_mode::create).
// NOLINTBEGIN(readability-identifier-naming)

class cVantry;  // the store itself, private to the library

// The category of Vantry's error numbers: 53 (file not found), 70 (permission denied), 61 (disk
// full), 5 (invalid name or value), 13 (text that is not a value of the type asked for), the
// parse errors 0x8058xxxx of a file that is not well-formed (as negative numbers), and the
// store's own -2147201504 and following. message() gives the standard text of a number.
VANTRY_SETTINGS_API const std::error_category& error_category() noexcept;

// Every failure of a settings_file. code() holds Vantry's number in error_category(); what()
// says what went wrong and, where a file is involved, names it (a parse error also gives the line
// and column); source() names the operation or routine that failed.
class VANTRY_SETTINGS_API error : public std::system_error {
 public:
  error(int number, const std::string& source, const std::string& message);
  const char* what() const noexcept override { return message_->c_str(); }
  const std::string& source() const noexcept { return *source_; }

 private:
  std::shared_ptr<const std::string> message_;
  std::shared_ptr<const std::string> source_;
};

enum class open_mode {
  create,         // a missing file is created holding an empty root element
  open_existing,  // a missing file is an error (53)
};

// Names and values are UTF-8 text. Names are trimmed of spaces and compared without regard to
// letter case; each must be an XML name (letters, digits, '-', '_', '.'); a "/" inside a name
// adds a level. Every change is saved at once (atomically, merged with changes other writers
// saved meanwhile) unless a batch is open on the file.
class VANTRY_SETTINGS_API settings_file {
 public:
  // Opens the settings file at `path`. Throws vantry::error: 53 when it is missing and `mode` is
  // open_existing, a parse error when it is not well-formed, a file error when it cannot be
  // read or created.
  explicit settings_file(const std::filesystem::path& path, open_mode mode = open_mode::create);
  settings_file(settings_file&& other) noexcept;
  settings_file& operator=(settings_file&& other) noexcept;
  settings_file(const settings_file&) = delete;
  settings_file& operator=(const settings_file&) = delete;
  ~settings_file();

  const std::filesystem::path& path() const noexcept { return path_; }

  // The value of the key, or std::nullopt when there is none (a name that addresses a section
  // names no key). Throws vantry::error for a name that is not an XML name.
  std::optional<std::string> get(std::string_view app, std::string_view section,
                                 std::string_view key) const;
  // The value of the key, or `fallback` when there is none.
  std::string get(std::string_view app, std::string_view section, std::string_view key,
                  std::string_view fallback) const;
  // The value as a T (an integer type, a floating-point type or bool, written as "true" or
  // "false"), or std::nullopt when there is no such key. Throws vantry::error (13) when the text
  // is not, as a whole, a value of that type.
  template <typename T>
  std::optional<T> get_as(std::string_view app, std::string_view section,
                          std::string_view key) const;
  bool contains(std::string_view app, std::string_view section, std::string_view key) const;

  // Stores the value and saves the file. Throws vantry::error on every failure (an invalid name
  // or value, a name that addresses a section, a file that cannot be written); the file and
  // what this object holds are then as they were.
  void set(std::string_view app, std::string_view section, std::string_view key,
           std::string_view value);
  void set(std::string_view app, std::string_view section, std::string_view key,
           const char* value) {
    set(app, section, key, std::string_view(value));
  }
  // Stores an integer, floating-point (shortest text that reads back exactly) or bool value.
  template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
  void set(std::string_view app, std::string_view section, std::string_view key, T value);

  // Removes a key, a section or a whole application and saves the file; false when there was
  // nothing to remove. Throws vantry::error as set() does, and (5) for a blank section or key
  // name, which names nothing: leave it out to remove the level above. Inside a batch the answer
  // is about the object's copy, and the removal is made on the file as it is when the batch is
  // saved (another writer may have added the key meanwhile).
  bool erase(std::string_view app, std::string_view section, std::string_view key);
  bool erase(std::string_view app, std::string_view section);
  bool erase(std::string_view app);

  // What the file holds, each name once, in file order: the keys and values of a section, the
  // sections of an application, the applications.
  std::vector<std::pair<std::string, std::string>> entries(std::string_view app,
                                                           std::string_view section) const;
  std::vector<std::string> sections(std::string_view app) const;
  std::vector<std::string> applications() const;

 private:
  friend class batch;
  std::filesystem::path path_;
  // Shared with an open batch, so the batch follows the file's changes through a move and still
  // saves them when the object is moved over or destroyed before the batch ends.
  std::shared_ptr<cVantry> store_;
};

// Collects the changes made to `file` during its life and saves them once, atomically: when
// commit() is called or the scope ends normally. A batch saves all of its changes or none. When
// the scope ends by an exception, nothing is written and the file's changes since the batch
// began are dropped. When the save at the end of a normal scope fails, the destructor throws
// vantry::error (its what() says the changes are dropped) and the changes are dropped too: no
// later change writes them. Either way the batch is over when it is destroyed: every later
// change is saved at once again. Dropping reads the file again from the place it was opened at,
// whatever the working folder has become; a file removed meanwhile then holds no settings (and
// is created by the next change). Where it cannot be read again (it no longer loads, or another
// process keeps its lock past the wait), the settings_file holds no file from then on and every
// call on it throws (5): nothing dropped is read or written later. Call commit() to handle a
// failed save where it happens and keep the changes. A file has one batch at a time: a second
// batch on it throws (5).
// The batch belongs to the file's changes, not to the object: moving the settings_file moves the
// open batch with it (changes made through the moved-to object are collected and saved at the
// end), and a file moved over or destroyed while its batch is open still has its changes saved
// when the batch ends.
class VANTRY_SETTINGS_API batch {
 public:
  explicit batch(settings_file& file);
  batch(const batch&) = delete;
  batch& operator=(const batch&) = delete;
  // Throws a failed save, never while an exception unwinds the scope.
  ~batch() noexcept(false);  // NOLINT(bugprone-exception-escape)

  // Saves every change made since the batch began and ends the batch: later changes are saved
  // one by one again. Throws vantry::error when the save fails; the changes then stay pending,
  // and the batch open, for a later commit() or the end of the scope. Does nothing once the
  // batch has ended.
  void commit();

 private:
  std::shared_ptr<cVantry> store_;
  std::filesystem::path path_;
  int uncaught_ = 0;
  bool ended_ = false;
};

namespace detail {
// Raises vantry::error 13 for text that is not a value of the type named ("integer").
[[noreturn]] VANTRY_SETTINGS_API void throw_not_a(std::string_view text, const char* type);
// Raises vantry::error 13 for a number that the type asked for cannot hold, naming its range.
[[noreturn]] VANTRY_SETTINGS_API void throw_out_of_range(std::string_view text, const char* type,
                                                         std::string_view lowest,
                                                         std::string_view highest);

// The type's name as get_as's refusals give it.
template <typename T>
constexpr const char* value_kind() {
  if constexpr (std::is_floating_point_v<T>) return "floating-point number";
  if constexpr (std::is_signed_v<T>) return "integer";
  return "unsigned integer";
}

template <typename T>
[[noreturn]] void throw_out_of_range(std::string_view text) {
  char lowest[64];
  char highest[64];
  const auto low = std::to_chars(lowest, lowest + sizeof lowest, std::numeric_limits<T>::lowest());
  const auto high = std::to_chars(highest, highest + sizeof highest, std::numeric_limits<T>::max());
  throw_out_of_range(text, value_kind<T>(),
                     std::string_view(lowest, static_cast<std::size_t>(low.ptr - lowest)),
                     std::string_view(highest, static_cast<std::size_t>(high.ptr - highest)));
}
}  // namespace detail

template <typename T>
std::optional<T> settings_file::get_as(std::string_view app, std::string_view section,
                                       std::string_view key) const {
  static_assert(std::is_arithmetic_v<T>, "get_as reads integers, floating point and bool");
  const std::optional<std::string> text = get(app, section, key);
  if (!text) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (*text == "true") return true;
    if (*text == "false") return false;
    detail::throw_not_a(*text, "bool (true or false)");
  } else {
    T value{};
    const char* end = text->data() + text->size();
    const auto [stop, failure] = std::from_chars(text->data(), end, value);
    if (stop != end || (failure != std::errc() && failure != std::errc::result_out_of_range)) {
      detail::throw_not_a(*text, detail::value_kind<T>());
    }
    if (failure == std::errc::result_out_of_range) detail::throw_out_of_range<T>(*text);
    return value;
  }
}

template <typename T, typename>
void settings_file::set(std::string_view app, std::string_view section, std::string_view key,
                        T value) {
  if constexpr (std::is_same_v<T, bool>) {
    set(app, section, key, std::string_view(value ? "true" : "false"));
  } else {
    char text[64];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    (void)failure;  // 64 characters hold every integer and the shortest form of every double
    set(app, section, key, std::string_view(text, static_cast<std::size_t>(end - text)));
  }
}

// NOLINTEND(readability-identifier-naming)

}  // namespace vantry

#undef VANTRY_SETTINGS_API

#endif  // VANTRY_SETTINGS_FILE_HPP
