/*
 * Checks how the list of upload destinations, the per-application rules and the routing between
 * them behave. Many tests store raw JSON in cfg, so hand-edited or malformed values reach
 * Destinations unfiltered, and then read the result through its methods. Changes made through
 * Destinations are compared both in memory and in the settings file read back from disk. The
 * foreground state decides the application when routing gets no name and when a rule is proposed.
 * Refusals and saved rules are observed as notifications, compared in sorted order.
 */
#include "cloud/destinations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud_env.h"
#include "core/text.h"

namespace rewindo::test {
namespace {

using Remotes = std::vector<std::string>;

class DestinationsTest : public CloudTest {
 protected:
  // Works on the same cfg and fg as the fixture's own destinations, so a test can set either one
  // directly and see it here at once.
  Destinations dest{cfg, fg};

  // Reads the file again on each call; comparing it with cfg shows whether a change was written or
  // stayed in memory.
  Json saved() const { return load_cfg_values(paths().cfg_file); }
};

TEST_F(DestinationsTest, NormalisedViewSkipsBlankRemotesAndDefaultsFlags) {
  cfg.set(keys::TARGETS, Json::parse(R"([
    {"remote": "  a:X  "},
    {"remote": "   "},
    {"enabled": true},
    "not a destination",
    {"remote": "b:Y", "enabled": false, "default": true},
    {"remote": "c:Z", "default": true}
  ])"));
  // Six entries go in and three come out: the blank remote, the entry without a remote and the
  // bare text are dropped, so index 1 is b:Y and index 2 is c:Z.
  const auto all = dest.targets();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].remote, "a:X");
  EXPECT_TRUE(all[0].enabled);
  EXPECT_FALSE(all[0].is_default);
  EXPECT_FALSE(all[1].enabled);
  EXPECT_EQ(dest.targets(true).size(), 2u);
  EXPECT_EQ(dest.enabled_targets(), (Remotes{"a:X", "c:Z"}));
  // b:Y is marked default too, but it is disabled, which leaves c:Z alone.
  EXPECT_EQ(dest.default_targets(), (Remotes{"c:Z"}));
  EXPECT_TRUE(dest.has_target("b:Y"));
  // The lookup finds disabled entries, but compares the whole text: a trailing slash names another
  // destination.
  EXPECT_FALSE(dest.has_target("b:Y/"));
}

// What the cloud panel lists: every rule in stored order, its texts as written, anything but a
// text left out and anything but a list read as an empty one.
TEST_F(DestinationsTest, RulesReadInStoredOrder) {
  // Unlike targets(), rules() does not trim: " a:X" keeps its space. The number 3 is dropped, and
  // the bare text of "mpv" gives a rule with no remotes.
  cfg.set(keys::RULES, Json::parse(R"({"xterm": [" a:X", 3, "b:Y"], "Steam": [], "mpv": "a:X"})"));
  const auto rules = dest.rules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].app, "xterm");
  EXPECT_EQ(rules[0].remotes, (Remotes{" a:X", "b:Y"}));
  EXPECT_EQ(rules[1].app, "Steam");
  EXPECT_TRUE(rules[1].remotes.empty());
  EXPECT_EQ(rules[2].app, "mpv");
  EXPECT_TRUE(rules[2].remotes.empty());
  cfg.set(keys::RULES, Json::array({"a:X"}));
  EXPECT_TRUE(dest.rules().empty());
}

TEST_F(DestinationsTest, AddTargetChoosesDefaultAndRefusesDuplicates) {
  struct Step {
    std::string remote;
    std::optional<bool> flag;
    bool added;
    bool becomes_default;
  };
  // The steps build on one another: a row's outcome depends on the list left by the rows above it,
  // so their order matters.
  const Step steps[] = {
      {"  gdrive:Rewindo ", std::nullopt, true, true},  // first one becomes default
      {"dropbox:R", std::nullopt, true, false},         // a default exists already
      {"gdrive:Rewindo", std::nullopt, false, false},   // same after trimming
      {" ", std::nullopt, false, false},
      {"gdrive:Rewindo/", std::nullopt, true, false},  // a trailing slash makes another one
      {"od:R", true, true, true},                      // an explicit flag wins
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.remote);
    EXPECT_EQ(dest.add_target(s.remote, s.flag), s.added);
    // After a refusal the last stored entry is still that of an earlier step, so there is nothing
    // new to compare.
    if (!s.added) continue;
    const Json last = cfg.get(keys::TARGETS).back();
    EXPECT_EQ(
        last,
        Json({{"remote", trim(s.remote)}, {"enabled", true}, {"default", s.becomes_default}}));
  }
  EXPECT_EQ(saved()["targets"], cfg.get(keys::TARGETS));
}

// A flag goes to every entry of the remote; the rest of a hand-edited list stays as written.
TEST_F(DestinationsTest, AFlagChangeLeavesHandEditedEntriesAsWritten) {
  cfg.set(keys::TARGETS, Json::parse(R"([{"remote": " a:X ", "note": "mine"}, "junk",
                                         {"remote": "b:Y", "enabled": "yes"}, {"remote": "a:X"}])"));
  dest.set_target_flag("a:X", TargetFlag::Enabled, false);
  // Compared as text because the order of the keys counts as well: the new "enabled" goes after
  // the existing ones and the spaces in " a:X " stay.
  EXPECT_EQ(saved()["targets"].dump(),
            R"([{"remote":" a:X ","note":"mine","enabled":false},"junk",)"
            R"({"remote":"b:Y","enabled":"yes"},{"remote":"a:X","enabled":false}])");
  // The same list in the normalised view: "yes" is no boolean and reads as enabled, the default
  // for a missing flag.
  EXPECT_EQ(
      dest.targets(),
      (std::vector<Target>{{"a:X", false, false}, {"b:Y", true, false}, {"a:X", false, false}}));
}

TEST_F(DestinationsTest, AChangeWhoseSaveFailedLeavesMemoryAsTheFileHolds) {
  ASSERT_TRUE(dest.add_target("a:X"));
  const Json before = cfg.snapshot();
  const fs::path moved = tmp.path() / "settings-folder";
  // With a plain file in the folder's place nothing can be written below it, not even by root,
  // whom read-only permissions would not stop.
  fs::rename(paths().cfg_dir, moved);
  std::ofstream(paths().cfg_dir) << "a file where the settings folder belongs";
  EXPECT_THROW(dest.add_target("b:Y"), std::exception);
  EXPECT_THROW(dest.set_target_flag("a:X", TargetFlag::Enabled, false), std::exception);
  EXPECT_THROW(dest.remove_target("a:X"), std::exception);
  EXPECT_THROW(dest.save_rule("game", {"a:X"}), std::exception);
  // One comparison covers the four failed changes: had one of them stayed in memory, the snapshot
  // would differ.
  EXPECT_EQ(cfg.snapshot(), before);
  // The file has to go first, since a folder cannot be renamed onto an existing plain file.
  fs::remove(paths().cfg_dir);
  fs::rename(moved, paths().cfg_dir);
  EXPECT_EQ(saved()["targets"], cfg.get(keys::TARGETS));
  EXPECT_EQ(dest.targets().size(), 1u);
}

TEST_F(DestinationsTest, ADisabledDefaultStillCountsWhenAdding) {
  // The only default is disabled. Adding looks at the mark alone, so b:Y does not become default;
  // routing also needs the entry enabled.
  cfg.set(keys::TARGETS, Json::parse(R"([{"remote": "a:X", "enabled": false, "default": true}])"));
  ASSERT_TRUE(dest.add_target("b:Y"));
  EXPECT_FALSE(dest.targets()[1].is_default);
  // ... but routing has no enabled default, so every enabled destination is one.
  EXPECT_EQ(dest.default_targets(), (Remotes{"b:Y"}));
}

TEST_F(DestinationsTest, RouteTargets) {
  cfg.set(keys::TARGETS, Json::parse(R"([
    {"remote": "a:X", "enabled": true, "default": true},
    {"remote": "b:Y", "enabled": true, "default": false},
    {"remote": "c:Z", "enabled": false, "default": false}
  ])"));
  cfg.set(keys::RULES, Json::parse(R"({
    "Game": ["b:Y", "gone:W", "a:X"],
    "Muted": [],
    "OnlyDisabled": ["c:Z"]
  })"));
  // Both applications are set so that the first case shows which one wins: the full-screen "Game",
  // not "Desktop".
  fg.set_current_app("Desktop");
  fg.set_last_fs_app("Game");
  struct Case {
    AppName app;
    Remotes expected;
    AppName rule;
  };
  // Remotes come in the order of the rule, not of the list: Game gives b:Y before a:X, and gone:W
  // drops out because it is no destination.
  const Case cases[] = {
      {std::nullopt, {"b:Y", "a:X"}, "Game"},  // the last full-screen application
      {"Muted", {}, "Muted"},                  // an empty rule sends nowhere
      {"OnlyDisabled", {}, "OnlyDisabled"},    // disabled and removed remotes are left out
      {"Unknown", {"a:X"}, std::nullopt},      // no rule: the default destinations
      {"", {"b:Y", "a:X"}, "Game"},            // an empty name counts as unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.value_or("(none)"));
    const Route route = dest.route(c.app);
    EXPECT_EQ(route.remotes, c.expected);
    EXPECT_EQ(route.rule, c.rule);
  }
  fg.set_last_fs_app(std::nullopt);
  EXPECT_EQ(dest.route().remotes, (Remotes{"a:X"}));  // current app "Desktop": no rule

  // Without an enabled default, the enabled destinations stand in, in list order: a:X, then b:Y.
  dest.set_target_flag("a:X", TargetFlag::Default, false);  // no default left
  EXPECT_EQ(dest.route("Unknown").remotes, (Remotes{"a:X", "b:Y"}));
  dest.set_target_flag("a:X", TargetFlag::Enabled, false);
  dest.set_target_flag("b:Y", TargetFlag::Enabled, false);
  // Game's rule still exists but its remotes are now disabled; the route is empty and does not
  // fall back to the defaults.
  EXPECT_EQ(dest.route("Game").remotes, Remotes{});
  EXPECT_EQ(saved()["targets"][0],
            Json({{"remote", "a:X"}, {"enabled", false}, {"default", false}}));
}

TEST_F(DestinationsTest, RemovingTheLastDestinationOfARuleDeletesTheRule) {
  cfg.set(keys::TARGETS, Json::parse(R"([
    {"remote": "a:X", "enabled": true, "default": true},
    {"remote": "b:Y", "enabled": true, "default": false},
    {"remote": " b:Y "}
  ])"));
  cfg.set(keys::RULES,
          Json::parse(R"({"Game": ["b:Y"], "Both": ["b:Y", "a:X", "b:Y"], "Muted": []})"));
  // Removal matches after trimming, so " b:Y " goes too, as do both mentions in "Both". Rules left
  // empty are deleted, including "Muted", which was empty before the call.
  dest.remove_target("b:Y");
  EXPECT_EQ(cfg.get(keys::TARGETS).size(), 1u);
  EXPECT_EQ(cfg.get(keys::RULES), Json::parse(R"({"Both": ["a:X"]})"));
  EXPECT_EQ(saved()["rules"], cfg.get(keys::RULES));
  EXPECT_EQ(dest.route("Game").remotes, (Remotes{"a:X"}));  // follows the defaults now

  dest.remove_rule("Both");
  // Removing a rule that does not exist changes nothing and does not throw.
  dest.remove_rule("Nobody");
  EXPECT_EQ(saved()["rules"], Json::object());
}

TEST_F(DestinationsTest, RulePromptRefusals) {
  EXPECT_FALSE(dest.rule_prompt());
  fg.set_current_app("Rewindo");  // the window in front is no full-screen application
  EXPECT_FALSE(dest.rule_prompt());
  fg.set_last_fs_app("Game");
  // From here the application is known, so the refusal is about destinations: first there are
  // none, then the one there is disabled.
  EXPECT_FALSE(dest.rule_prompt());
  cfg.set(keys::TARGETS, Json::parse(R"([{"remote": "a:X", "enabled": false}])"));
  EXPECT_FALSE(dest.rule_prompt());
  EXPECT_EQ(wait_notes(4), sorted({{"Regras", "entre em um jogo/programa em tela cheia primeiro"},
                                   {"Regras", "entre em um jogo/programa em tela cheia primeiro"},
                                   {"Regras", "adicione um destino primeiro"},
                                   {"Regras", "adicione um destino primeiro"}}));
}

TEST_F(DestinationsTest, RulePromptTicksAndSaving) {
  cfg.set(keys::TARGETS, Json::parse(R"([
    {"remote": "a:X"}, {"remote": "off:Q", "enabled": false}, {"remote": "b:Y"}
  ])"));
  fg.set_current_app("Desktop");
  fg.set_last_fs_app("Game");
  auto prompt = dest.rule_prompt();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->app, "Game");
  ASSERT_EQ(prompt->choices.size(), 2u);  // disabled destinations are not offered
  EXPECT_TRUE(prompt->choices[0].ticked && prompt->choices[1].ticked);  // no rule: all ticked

  cfg.set(keys::RULES, Json::parse(R"({"Game": ["b:Y", "off:Q"]})"));
  prompt = dest.rule_prompt();
  // The choices are a:X and b:Y; the rule names b:Y and the disabled off:Q, so one tick remains.
  EXPECT_FALSE(prompt->choices[0].ticked);
  EXPECT_TRUE(prompt->choices[1].ticked);

  dest.save_rule("Game", {"b:Y"});  // the disabled one drops out of the rule
  dest.save_rule("Other", {});
  EXPECT_EQ(saved()["rules"], Json::parse(R"({"Game": ["b:Y"], "Other": []})"));
  EXPECT_EQ(dest.route("Other").remotes, Remotes{});
  // An empty rule differs from a missing one: it means sending nowhere, so no choice starts
  // ticked.
  cfg.set(keys::RULES, Json::parse(R"({"Game": []})"));
  prompt = dest.rule_prompt();
  EXPECT_FALSE(prompt->choices[0].ticked || prompt->choices[1].ticked);
  EXPECT_EQ(wait_notes(2),
            sorted({{"Regra salva", "Game → b:Y"}, {"Regra salva", "Other → não enviar"}}));
}

}  // namespace
}  // namespace rewindo::test
