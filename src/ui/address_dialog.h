// The body that the share-link and login dialogs have in common: an intro, a link button to an
// address, the address itself (selectable) and "Copiar link".
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace rewindo::ui {

// Opens an address (in the browser, through the desktop's opener).
using OpenAddress = std::function<void(const std::string& address)>;

// Puts the text on the CLIPBOARD selection.
void copy_to_clipboard(const std::string& text);

// Lays the dialog out 640 wide at its natural height and fills its content area.
void fill_address_dialog(Gtk::Dialog& dialog, const std::string& intro,
                         const std::string& link_label, const std::string& address,
                         const OpenAddress& open);

}  // namespace rewindo::ui
