// Cloud destinations and per-application routing rules, kept in the settings ("targets" and
// "rules"). The reading operations run on any thread (each reads one copy of the settings);
// the changing ones run on the main thread and save the settings at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/foreground.h"

namespace rewindo {

// An application's routing rule: the remotes its recordings go to (none: nowhere).
struct Rule {
  std::string app;
  std::vector<std::string> remotes;
};

// Where a recording goes, and the application whose rule chose that (absent: the default
// destinations did). A rule may send nowhere: it lists none or only disabled destinations.
struct Route {
  std::vector<std::string> remotes;
  AppName rule;
};

// One box of the rule dialog: a remote of an enabled destination and whether it starts ticked.
struct RuleChoice {
  std::string remote;
  bool ticked = false;
};

// What the rule dialog shows: the application and one box per enabled destination, in order.
struct RulePrompt {
  std::string app;
  std::vector<RuleChoice> choices;
};

class Destinations {
 public:
  Destinations(Config& cfg, const ForegroundState& foreground);

  std::vector<Target> targets(bool enabled_only = false) const;
  std::vector<std::string> enabled_targets() const;
  // Enabled destinations marked default; all enabled ones when none is.
  std::vector<std::string> default_targets() const;
  bool has_target(const std::string& remote) const;
  // Every rule in stored order, with the remote texts its list holds as they are written.
  std::vector<Rule> rules() const;
  // Where a recording of `app` goes (else of the last full-screen application, else of the
  // current one): the enabled destinations of its rule, or the default destinations. Without an
  // enabled destination it goes nowhere, whatever the rules.
  Route route(const AppName& app = std::nullopt) const;

  // The changing operations below save the settings; a failed save throws, and the settings in
  // memory return to what the file holds.

  // Appends a destination unless the trimmed text is empty or already present. Without a flag it
  // becomes a default exactly when no destination is one yet.
  bool add_target(const std::string& remote, std::optional<bool> is_default = std::nullopt);
  void set_target_flag(const std::string& remote, TargetFlag flag, bool value);
  // Removes the destination and its remote from every rule; rules left empty are deleted.
  void remove_target(const std::string& remote);
  void remove_rule(const std::string& app);

  // The rule dialog, for the last full-screen application: nothing (after the notification that
  // says why) when none was seen yet or no destination is enabled. The application in front is
  // not asked for: whoever presses the button has our own window in front.
  std::optional<RulePrompt> rule_prompt() const;
  // Stores the ticked remotes as the application's rule (none ticked stores an empty list:
  // its recordings go nowhere), saves and notifies "Regra salva".
  void save_rule(const std::string& app, const std::vector<std::string>& ticked);

 private:
  Json stored_targets() const;
  Json stored_rules() const;
  // Saves the changed keys as one change: all of them or, when the save fails, none.
  void store(const SettingsEdit& edit);

  Config& cfg_;
  const ForegroundState& foreground_;
};

}  // namespace rewindo
