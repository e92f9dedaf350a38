/*
 * Decides which cloud destinations a recording goes to and edits the two settings behind that: the
 * list of destinations and the rules by application. Readers take the stored JSON, treat a value
 * of the wrong shape as empty and work on that result. Changes follow one pattern: build the
 * complete new value, then hand it to store(), which applies and saves it. route() ties both
 * settings together, since a rule can only pick among destinations that are enabled.
 */
#include "cloud/destinations.h"

#include <algorithm>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace rewindo {

namespace {

// The remote of a stored destination; empty for anything that is none.
std::string stored_remote(const Json& element) {
  const auto target = target_of(element);
  return target ? target->remote : "";
}

// The texts a stored rule lists; anything but a list counts as an empty one.
std::vector<std::string> listed(const Json& rule) {
  std::vector<std::string> out;
  if (!rule.is_array()) return out;
  for (const auto& r : rule)
    if (r.is_string()) out.push_back(r.get<std::string>());
  return out;
}

// The remotes a stored rule lists, trimmed.
std::vector<std::string> rule_remotes(const Json& rule) {
  std::vector<std::string> out = listed(rule);
  for (auto& r : out) r = trim(r);
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// An empty name counts as no application, so route() moves on to the next candidate and
// rule_prompt() does not offer a rule for "".
AppName known(AppName app) { return app && !app->empty() ? app : std::nullopt; }

}  // namespace

Destinations::Destinations(Config& cfg, const ForegroundState& foreground)
    : cfg_(cfg), foreground_(foreground) {}

Json Destinations::stored_targets() const {
  Json t = cfg_.get(keys::TARGETS);
  return t.is_array() ? t : Json::array();
}

Json Destinations::stored_rules() const {
  Json r = cfg_.get(keys::RULES);
  return r.is_object() ? r : Json::object();
}

void Destinations::store(const SettingsEdit& edit) { save_change(cfg_, edit, paths().cfg_file); }

std::vector<Target> Destinations::targets(bool enabled_only) const {
  std::vector<Target> out;
  for (const auto& element : stored_targets())
    if (auto t = target_of(element); t && (!enabled_only || t->enabled))
      out.push_back(std::move(*t));
  return out;
}

std::vector<std::string> Destinations::enabled_targets() const {
  std::vector<std::string> out;
  for (auto& t : targets(true)) out.push_back(std::move(t.remote));
  return out;
}

std::vector<std::string> Destinations::default_targets() const {
  const auto enabled = targets(true);
  std::vector<std::string> defaults, all;
  for (const auto& t : enabled) {
    all.push_back(t.remote);
    if (t.is_default) defaults.push_back(t.remote);
  }
  // With A and B enabled and only B marked, the result is {B}; with neither marked it is {A, B}. A
  // default that is disabled does not count here.
  return defaults.empty() ? all : defaults;
}

bool Destinations::has_target(const std::string& remote) const {
  const auto all = targets();
  return std::any_of(all.begin(), all.end(), [&](const Target& t) { return t.remote == remote; });
}

std::vector<Rule> Destinations::rules() const {
  // Kept in a named variable because items() refers to the object it walks; a temporary would be
  // gone before the loop starts.
  const Json stored = stored_rules();
  std::vector<Rule> out;
  for (const auto& [app, rule] : stored.items()) out.push_back({app, listed(rule)});
  return out;
}

Route Destinations::route(const AppName& app) const {
  const auto enabled = enabled_targets();
  if (enabled.empty()) return {};
  const AppName who = known(app) ? app : known(foreground_.recent_app());
  const Json rules = stored_rules();
  if (who && rules.contains(*who)) {
    // Once a rule exists it decides alone, with no fallback to the defaults. With A and B enabled,
    // a rule of {B, C} gives {B}, and a rule of {C} gives an empty list that still carries the
    // application's name.
    Route ruled{{}, who};
    for (auto& r : rule_remotes(rules.at(*who)))
      if (contains(enabled, r)) ruled.remotes.push_back(std::move(r));
    return ruled;
  }
  return {default_targets(), std::nullopt};
}

bool Destinations::add_target(const std::string& remote, std::optional<bool> is_default) {
  const std::string r = trim(remote);
  if (r.empty() || has_target(r)) return false;
  // Disabled destinations are looked at too: if a disabled one is marked default, the new one is
  // not.
  if (!is_default) {
    const auto all = targets();
    is_default = std::none_of(all.begin(), all.end(), [](const Target& t) { return t.is_default; });
  }
  Json list = stored_targets();
  list.push_back(target_json({r, true, *is_default}));
  store([&list](Config& c) { c.set(keys::TARGETS, std::move(list)); });
  return true;
}

void Destinations::set_target_flag(const std::string& remote, TargetFlag flag, bool value) {
  Json list = stored_targets();
  // Something unreadable in the list has the remote "", so an empty argument must not match or the
  // flag would be written into it. Elements that do not match are written back as they are.
  for (auto& element : list)
    if (!remote.empty() && stored_remote(element) == remote)
      write_target_flag(element, flag, value);
  store([&list](Config& c) { c.set(keys::TARGETS, std::move(list)); });
}

void Destinations::remove_target(const std::string& remote) {
  Json kept = Json::array();
  for (auto& element : stored_targets())
    if (stored_remote(element) != remote) kept.push_back(std::move(element));
  const Json stored = stored_rules();
  Json rules = Json::object();
  // Each rule is rebuilt from its trimmed remotes. If "game" lists only the removed remote, its
  // rule goes too, and route() then sends its recordings to the default destinations.
  for (const auto& [app, rule] : stored.items()) {
    Json left = Json::array();
    for (auto& r : rule_remotes(rule))
      if (r != remote) left.push_back(std::move(r));
    if (!left.empty()) rules[app] = std::move(left);
  }
  // Both keys change in one edit, so a saved rule cannot go on naming a destination that the same
  // save removed.
  store([&](Config& c) {
    c.set(keys::TARGETS, std::move(kept));
    c.set(keys::RULES, std::move(rules));
  });
}

void Destinations::remove_rule(const std::string& app) {
  Json rules = stored_rules();
  rules.erase(app);
  store([&rules](Config& c) { c.set(keys::RULES, std::move(rules)); });
}

std::optional<RulePrompt> Destinations::rule_prompt() const {
  const AppName app = known(foreground_.last_fs_app());
  if (!app) {
    notify("Regras", "entre em um jogo/programa em tela cheia primeiro");
    return std::nullopt;
  }
  const auto enabled = enabled_targets();
  if (enabled.empty()) {
    notify("Regras", "adicione um destino primeiro");
    return std::nullopt;
  }
  const Json rules = stored_rules();
  const bool has_rule = rules.contains(*app);
  const auto listed = has_rule ? rule_remotes(rules.at(*app)) : std::vector<std::string>{};
  RulePrompt prompt{*app, {}};
  // Without a rule every box starts ticked. With one, only the enabled remotes it lists are
  // ticked, so an empty rule starts with no box ticked.
  for (const auto& r : enabled) prompt.choices.push_back({r, !has_rule || contains(listed, r)});
  return prompt;
}

void Destinations::save_rule(const std::string& app, const std::vector<std::string>& ticked) {
  Json rules = stored_rules();
  // An empty selection is stored as an empty list and not erased: route() looks for the key, and
  // without it the application would go back to the default destinations.
  rules[app] = Json(ticked);
  store([&rules](Config& c) { c.set(keys::RULES, std::move(rules)); });
  notify("Regra salva", app + " → " + (ticked.empty() ? "não enviar" : join(ticked, ", ")));
}

}  // namespace rewindo
