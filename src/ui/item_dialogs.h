// The dialogs of the per-file actions: the share link and the confirmations of deletions.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <optional>
#include <string>

#include "cloud/item_actions.h"
#include "ui/address_dialog.h"

namespace rewindo::ui {

// "Link compartilhável" of a created link; it destroys itself at its first response.
// "Revogar link" runs `revoke`, then closes it.
void show_link_dialog(Gtk::Window& parent, const std::string& name, const std::string& link,
                      const OpenAddress& open, const std::function<void()>& revoke);

// Asks before one deletion; true when the user chose the mode's own button.
bool confirm_delete_dialog(Gtk::Window& parent, const std::string& name, DeleteMode mode);

// Asks where to delete `count` files; absent when the user cancelled or closed the dialog.
std::optional<DeleteMode> ask_delete_where(Gtk::Window& parent, size_t count);

// Asks the size (MB) of the export of `name` for chats; absent when the user cancelled or closed
// the dialog.
std::optional<int> ask_export_size(Gtk::Window& parent, const std::string& name);

}  // namespace rewindo::ui
