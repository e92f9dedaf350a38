// The dialogs of the per-file actions: an address shown with its link button (the share link
// and the provider login), and the confirmations of deletions.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <optional>
#include <string>

#include "cloud/item_actions.h"

namespace rewindo::ui {

// Puts the text on the CLIPBOARD selection.
void copy_to_clipboard(const std::string& text);

// A dialog that is not modal, transient for `parent`, 640 wide: the intro, a link button to the
// address, the address itself (selectable) and "Copiar link". The caller adds its own buttons
// and owns the dialog.
Gtk::Dialog* address_dialog(Gtk::Window& parent, const std::string& title,
                            const std::string& intro, const std::string& link_label,
                            const std::string& address);

// "Link compartilhável" of a created link; it destroys itself on any response. "Revogar link"
// runs `revoke`, then closes it.
void show_link_dialog(Gtk::Window& parent, const std::string& name, const std::string& link,
                      const std::function<void()>& revoke);

// Asks before one deletion; true when the user chose the mode's own button.
bool confirm_delete_dialog(Gtk::Window& parent, const std::string& name, DeleteMode mode);

// Asks where to delete `count` files; absent when the user cancelled or closed the dialog.
std::optional<DeleteMode> ask_delete_where(Gtk::Window& parent, size_t count);

}  // namespace rewindo::ui
