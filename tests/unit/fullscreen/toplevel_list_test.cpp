/*
 * Checks, without a compositor, how a stream of toplevel events becomes one reading of the window
 * in front. Each case holds its events as plain data; replay feeds them in order to a fresh
 * ToplevelList, and the final reading is compared with the expected one. Title, app id and state
 * changes count only once done arrives for that id, so a case can stop short of done to check that
 * the old values still hold. The decoding of raw state values into flags is tested separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fullscreen/toplevel_list.h"

namespace rewindo {
namespace {

// The cases fix the numbering: 1 is minimized, 2 activated, 3 full screen. So {3, 9, 42} gives
// full screen alone, as 9 and 42 set no flag.
TEST(ToplevelState, ReadsTheStateValuesAndSkipsUnknownOnes) {
  struct Case {
    std::vector<std::uint32_t> values;
    bool activated, fullscreen, minimized;
  } const cases[] = {
      {{}, false, false, false},
      {{2, 3}, true, true, false},
      {{0}, false, false, false},  // maximized is not full screen
      {{1, 2}, true, false, true},
      {{3, 9, 42}, false, true, false},
  };
  for (const auto& c : cases) {
    // For the empty case data() may be null, so the count of 0 must be enough to keep the function
    // from reading through it.
    const ToplevelState s = toplevel_state(c.values.data(), c.values.size());
    EXPECT_EQ(s.activated, c.activated) << c.values.size();
    EXPECT_EQ(s.fullscreen, c.fullscreen) << c.values.size();
    EXPECT_EQ(s.minimized, c.minimized) << c.values.size();
  }
}

// One event of the compositor's list, as the connection hands it over.
struct Event {
  // The kind decides which fields matter: text for Title and AppId, state for State; Done and
  // Closed use the id alone.
  enum Kind { Title, AppId, State, Done, Closed } kind;
  ToplevelList::Id id;
  std::string text;
  ToplevelState state{};
};

Event title(ToplevelList::Id id, std::string t) { return {Event::Title, id, std::move(t)}; }
Event app_id(ToplevelList::Id id, std::string a) { return {Event::AppId, id, std::move(a)}; }
Event state(ToplevelList::Id id, bool activated, bool fullscreen, bool minimized = false) {
  return {Event::State, id, "", {activated, fullscreen, minimized}};
}
Event done(ToplevelList::Id id) { return {Event::Done, id, ""}; }
Event closed(ToplevelList::Id id) { return {Event::Closed, id, ""}; }

// Only the reading after the last event is returned, so a wrong value in between goes unseen; to
// check a middle step, end a case's events there.
ActiveWindowInfo replay(const std::vector<Event>& events) {
  ToplevelList list;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Title: list.set_title(e.id, e.text); break;
      case Event::AppId: list.set_app_id(e.id, e.text); break;
      case Event::State: list.set_state(e.id, e.state); break;
      case Event::Done: list.done(e.id); break;
      case Event::Closed: list.closed(e.id); break;
    }
  }
  return list.reading();
}

// A toplevel announced whole, as the compositor does right after creating it.
std::vector<Event> announced(ToplevelList::Id id, const std::string& app, bool activated,
                             bool fullscreen) {
  // done must come last, or the reading would not show the values set before it.
  return {app_id(id, app), title(id, app + " window"), state(id, activated, fullscreen), done(id)};
}

// Operands must be real vectors, since a bare braced list cannot stand beside +; hence
// std::vector{...} in the cases.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ToplevelList, TheReadingIsTheActivatedToplevel) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool fs;
    std::string cls, title;
    // The id of the toplevel read, or 0 when none is activated; the cases number theirs from 1 to
    // keep the two apart.
    unsigned long win;
  } const cases[] = {
      {"no toplevels", {}, false, "", "", 0},
      {"activated and full screen", announced(1, "foot", true, true), true, "foot",
       "foot window", 1},
      {"activated, windowed", announced(1, "foot", true, false), false, "foot", "foot window", 1},
      {"full screen behind the activated one",
       announced(1, "game", false, true) + announced(2, "foot", true, false), false, "foot",
       "foot window", 2},
      {"full screen, nothing activated", announced(1, "game", false, true), false, "", "", 0},
      {"changes before done do not count",
       announced(1, "game", true, false) + std::vector{state(1, true, true), title(1, "novo")},
       false, "game", "game window", 1},
      {"done makes them count together",
       announced(1, "game", true, false) + std::vector{state(1, true, true), title(1, "novo"),
                                                       done(1)},
       true, "game", "novo", 1},
      {"minimised full screen", {app_id(1, "game"), state(1, true, true, true), done(1)}, false,
       "game", "", 1},
      {"our own window", announced(1, "rewindo", true, true), false, "rewindo",
       "rewindo window", 1},
      {"our own window, any case", announced(1, "Rewindo-Dev", true, true), false, "Rewindo-Dev",
       "Rewindo-Dev window", 1},
      {"XWayland window without an app id", {title(1, "Jogo"), state(1, true, true), done(1)},
       true, "", "Jogo", 1},
      {"the activated one closed", announced(1, "game", true, true) + std::vector{closed(1)},
       false, "", "", 0},
      {"another one closed", announced(1, "game", true, true) + announced(2, "foot", false, false) +
                                 std::vector{closed(2)},
       true, "game", "game window", 1},
      {"activation moves before the old one is told",
       announced(1, "game", true, true) + announced(2, "foot", true, false), false, "foot",
       "foot window", 2},
      {"activation comes back",
       announced(1, "game", true, true) + announced(2, "foot", true, false) +
           std::vector{state(1, false, true), done(1), state(2, false, false), done(2),
                       state(1, true, true), done(1)},
       true, "game", "game window", 1},
  };
  for (const auto& c : cases) {
    // When two toplevels are activated at once, the later activation wins: game 1, then foot 2,
    // reads foot with win 2. A minimised window or our own still gives its class and id, with only
    // fs held false.
    const ActiveWindowInfo info = replay(c.events);
    EXPECT_EQ(info.fs, c.fs) << c.what;
    EXPECT_EQ(info.cls, c.cls) << c.what;
    EXPECT_EQ(info.title, c.title) << c.what;
    EXPECT_EQ(info.win, c.win) << c.what;
  }
}

}  // namespace
}  // namespace rewindo
