#include "ui/library_view.h"

#include "ui/app.h"
#include "ui/widgets.h"

namespace rewindo::ui {

LibraryView::LibraryView(App& app) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), app_(app) {
  pack_start(*header_row(), false, false);
  pack_start(*selection_row(), false, false);
  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_vexpand(true);
  grid_.set_valign(Gtk::ALIGN_START);
  grid_.set_max_children_per_line(4);
  grid_.set_min_children_per_line(1);
  grid_.set_selection_mode(Gtk::SELECTION_NONE);
  grid_.set_row_spacing(10);
  grid_.set_column_spacing(10);
  grid_.set_margin_top(2);
  scroll_.add(grid_);
  pack_start(scroll_, true, true);
  refresh();
}

Gtk::Box* LibraryView::header_row() {
  auto* row = hbox(8);
  row->pack_start(*label("Clipes", {"section-title"}), false, false);
  add_classes(count_, {"badge"});
  row->pack_start(count_, false, false);
  style_button(refresh_, "Atualizar", "ghost");
  coming_soon(refresh_);
  style_button(upload_all_, "Enviar todos", "ghost",
               "Enviar todos os arquivos existentes para a nuvem");
  upload_all_.signal_clicked().connect([this] { app_.upload_existing(); });
  row->pack_end(refresh_, false, false);
  row->pack_end(upload_all_, false, false);
  return row;
}

Gtk::Box* LibraryView::selection_row() {
  auto* row = hbox(8);
  selected_label_.set_xalign(0);
  add_classes(selected_label_, {"caption"});
  row->pack_start(selected_label_, false, false);
  style_button(upload_selected_, "Enviar selecionados", "secondary");
  upload_selected_.signal_clicked().connect([this] { app_.upload_selected(); });
  style_button(delete_selected_, "Apagar selecionados", "secondary");
  coming_soon(delete_selected_);
  style_button(clear_selection_, "Limpar seleção", "ghost");
  clear_selection_.signal_clicked().connect(sigc::mem_fun(*this, &LibraryView::clear_selection));
  for (auto* b : {&upload_selected_, &delete_selected_, &clear_selection_})
    row->pack_start(*b, false, false);
  return row;
}

void LibraryView::clear_selection() {
  selected_.clear();
  refresh();
}

void LibraryView::refresh() {
  const bool any = !selected_.empty();
  selected_label_.set_text(std::to_string(selected_.size()) + " selecionados");
  upload_selected_.set_sensitive(any);
}

}  // namespace rewindo::ui
