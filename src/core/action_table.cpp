/*
 * Turns an action's text into a call of the handler stored under its verb. Each registration
 * becomes a function of the text after the name: a plain word ignores that text, while a verb with
 * an argument passes it through a reader first, and a refusal is logged instead of reaching the
 * handler. Registering a name again replaces its earlier entry.
 */
#include "core/action_table.h"

#include <algorithm>
#include <charconv>

#include "core/log.h"

namespace rewindo {

void ActionTable::add(const std::string& word, std::function<void()> run) {
  verbs_[word] = [run = std::move(run)](std::string_view) { run(); };
}

void ActionTable::add_text(const std::string& verb, std::function<void(std::string)> run) {
  add<std::string>(
      verb, [](std::string_view rest) -> Read<std::string> { return std::string(rest); },
      std::move(run));
}

// The stored reader holds `this`, so the entry relies on the table staying at its address.
void ActionTable::add_library_path(const std::string& verb, std::function<void(std::string)> run) {
  add<std::string>(
      verb, [this](std::string_view path) { return library_file(path); }, std::move(run));
}

Read<std::string> ActionTable::library_file(std::string_view path) const {
  const std::string text(path);
  if (auto file = library_file_(text)) return std::move(*file);
  return Refusal::not_allowed(text);
}

// The colon belongs to the name, so "clip" and "clip:" are different entries. "view:/a:b" looks up
// "view:" and hands "/a:b" to the handler.
bool ActionTable::run(std::string_view text) const {
  const size_t colon = text.find(':');
  const size_t name_end = colon == std::string_view::npos ? text.size() : colon + 1;
  const auto verb = verbs_.find(text.substr(0, name_end));
  if (verb == verbs_.end()) return false;
  verb->second(text.substr(name_end));
  return true;
}

void ActionTable::log_refusal(const std::string& verb, const Refusal& refusal) {
  const std::string name = verb.back() == ':' ? verb.substr(0, verb.size() - 1) : verb;
  const char* kind = refusal.kind == Refusal::Kind::Unreadable ? "error" : "refused";
  log("control " + name + " " + kind + ": " + refusal.why);
}

std::optional<double> read_seconds(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Checked before parsing because from_chars itself would take "-3", "inf" or "nan".
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace rewindo
