// The verbs of the control channel, one entry each: its name, the reader of its argument and its
// handler, registered by the part that owns the verb. The control socket, `--action`, the hot
// keys and the window all run a verb through here, on the main loop.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace rewindo {

// Why a verb's argument was not acted on, logged as "control {verb} {kind}: {why}".
struct Refusal {
  enum class Kind { Unreadable, NotAllowed };
  static Refusal unreadable(std::string why) { return {Kind::Unreadable, std::move(why)}; }
  static Refusal not_allowed(std::string why) { return {Kind::NotAllowed, std::move(why)}; }

  Kind kind;    // logged as "error" (the text could not be split or read) or "refused"
  std::string why;
};

// An argument read from the text after a verb's name, or why it could not be.
template <typename Arg>
using Read = std::variant<Arg, Refusal>;

class ActionTable {
 public:
  // The library file that a path names: a file directly in a library folder, or one the upload
  // ledger knows; absent for any other path.
  using LibraryFile = std::function<std::optional<std::string>(const std::string& path)>;

  explicit ActionTable(LibraryFile library_file) : library_file_(std::move(library_file)) {}
  ActionTable(const ActionTable&) = delete;  // its verbs may hold it
  ActionTable& operator=(const ActionTable&) = delete;

  // A verb that is its whole text ("clip").
  void add(const std::string& word, std::function<void()> run);
  // A verb followed by an argument ("oauth:", "trim:"): the name ends in ':', and `read` makes
  // the argument from the text after it.
  template <typename Arg>
  void add(const std::string& verb, std::function<Read<Arg>(std::string_view)> read,
           std::function<void(Arg)> run) {
    verbs_[verb] = [verb, read = std::move(read), run = std::move(run)](std::string_view rest) {
      Read<Arg> arg = read(rest);
      if (auto* refusal = std::get_if<Refusal>(&arg)) {
        log_refusal(verb, *refusal);
        return;
      }
      run(std::move(std::get<Arg>(arg)));
    };
  }
  // A verb whose argument is the rest of the text as it is ("oauth:{provider}", "view:{path}").
  void add_text(const std::string& verb, std::function<void(std::string)> run);
  // A verb whose argument is a path inside the library ("download:{path}").
  void add_library_path(const std::string& verb, std::function<void(std::string)> run);

  // For the readers: the library file of a path, or its refusal.
  Read<std::string> library_file(std::string_view path) const;

  // Runs the text's verb: a text with a colon names the verb up to its first colon, any other is
  // a whole word. Case-sensitive; a text of no verb is ignored (false).
  bool run(std::string_view text) const;

 private:
  static void log_refusal(const std::string& verb, const Refusal& refusal);

  LibraryFile library_file_;
  std::map<std::string, std::function<void(std::string_view)>, std::less<>> verbs_;
};

// Seconds as the action texts write them: digits, optionally a point and more digits ("30",
// "12.5"); no sign, exponent or comma, so that a text reads the same in every locale.
std::optional<double> read_seconds(std::string_view text);

}  // namespace rewindo
