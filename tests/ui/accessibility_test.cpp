// The window as an accessibility tool (a screen reader) reads it: the names of the controls'
// accessible objects, in the real window under Xvfb.
#include "library_grid.h"

namespace rewindo::test {
namespace {

std::string name_of(Gtk::Widget& w) { return w.get_accessible()->get_name(); }

// What takes the focus; a combo box passes it to a button of its own, which tools do not list.
bool is_control(Gtk::Widget& w) { return w.get_can_focus() || dynamic_cast<Gtk::ComboBox*>(&w); }

// The type and tooltip of every control that has no accessible name.
void unnamed_controls(Gtk::Widget& w, std::vector<std::string>& out) {
  if (is_control(w) && name_of(w).empty())
    out.push_back(std::string(G_OBJECT_TYPE_NAME(w.gobj())) + " " + w.get_tooltip_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (auto* child : c->get_children()) unnamed_controls(*child, out);
}

Gtk::Widget& control_named(Gtk::Widget& root, const std::string& name) {
  for (auto* w : all<Gtk::Widget>(root))
    if (is_control(*w) && name_of(*w) == name) return *w;
  throw std::runtime_error("no control named " + name);
}

class Accessibility : public LibraryGrid {};

TEST_F(Accessibility, EveryControlHasAName) {
  dummy("Clipes", "Replay_a.mp4", 2000);
  dummy("Clipes", "Replay_b.mp4", 1000);
  set_targets(Json::array({{{"remote", "loc:A"}, {"enabled", true}}, {{"remote", "loc:B"}}}));
  Json cfg = *read_json_file(paths().cfg_file);
  cfg["rules"] = {{"Steam", {"loc:A"}}};
  write_settings(cfg);
  make_library(false).refresh();
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 2u);
  Gtk::Window& window = app->window();
  for (auto* expander : all<Gtk::Expander>(window)) expander->set_expanded(true);

  std::vector<std::string> unnamed;
  unnamed_controls(window, unnamed);
  EXPECT_EQ(unnamed, std::vector<std::string>{});

  EXPECT_NE(dynamic_cast<Gtk::Switch*>(&control_named(window, "Replay buffer")), nullptr);
  for (const char* field : {"Buffer (s)", "Bitrate (Mbps)", "Limite de envio (KB/s)"})
    EXPECT_NE(dynamic_cast<Gtk::SpinButton*>(&control_named(window, field)), nullptr) << field;
  for (const char* combo : {"FPS", "Codec", "Monitor", "Login"})
    EXPECT_NE(dynamic_cast<Gtk::ComboBox*>(&control_named(window, combo)), nullptr) << combo;
  EXPECT_EQ(name_of(*shown[0].check), "Selecionar Replay_a.mp4");
  EXPECT_EQ(name_of(*shown[1].check), "Selecionar Replay_b.mp4");
  EXPECT_EQ(name_of(*shown[0].upload), "Enviar este arquivo para a nuvem");
  // Rows of several destinations say which one each control is for.
  for (const char* name : {"Ativo: loc:A", "Padrão: loc:B", "Remover loc:B", "Remover regra de Steam"})
    EXPECT_NO_THROW(control_named(window, name)) << name;
}

}  // namespace
}  // namespace rewindo::test
