/*
 * Builds the dialogs of the file actions and turns their responses into values or calls. The link
 * dialog is left open when its function returns, and its response is handled later through
 * answer_once(); the other functions take their answer from ask() before returning. Where several
 * choices are offered, each has a positive response number, which keeps it apart from GTK's own
 * negative ones.
 */
#include "ui/item_dialogs.h"

#include <algorithm>
#include <iterator>

#include "media/chat_export.h"
#include "ui/popups.h"
#include "ui/question.h"
#include "ui/widgets.h"

namespace rewindo::ui {

namespace {

// The answers of the "where" question, in button order.
constexpr struct {
  const char* label;
  DeleteMode mode;
} WHERE_CHOICES[] = {
    {"Só local", DeleteMode::Local},
    {"Local e nuvem", DeleteMode::Both},
    {"Só na nuvem", DeleteMode::Remote},
};

// The link dialog's answer of "Revogar link".
constexpr int RESPONSE_REVOKE = 1;

}  // namespace

void show_link_dialog(Gtk::Window& parent, const std::string& name, const std::string& link,
                      const OpenAddress& open, const std::function<void()>& revoke) {
  auto* dialog = new Gtk::Dialog("Link compartilhável", parent, false);
  fill_address_dialog(
      *dialog, name + "\nQualquer pessoa com o link pode ver (não listado, não aparece em buscas).",
      "Abrir link", link, open);
  auto* revoke_button = Gtk::manage(new Gtk::Button());
  style_button(*revoke_button, "Revogar link", "secondary");
  revoke_button->set_halign(Gtk::ALIGN_START);
  // The button sits in the content area, not among the dialog's action buttons, so it has to send
  // its response itself.
  revoke_button->signal_clicked().connect([dialog] { dialog->response(RESPONSE_REVOKE); });
  dialog->get_content_area()->pack_start(*revoke_button, false, false);
  dialog->add_button("Fechar", Gtk::RESPONSE_CLOSE);
  // Captures a copy of revoke: the response comes after this function has returned, when the
  // caller's reference may no longer be valid.
  answer_once(dialog, [revoke](int response) {
    if (response == RESPONSE_REVOKE) revoke();
  });
  dialog->show_all();
}

bool confirm_delete_dialog(Gtk::Window& parent, const std::string& name, DeleteMode mode) {
  const std::string label = words(mode).confirm;
  return ask(parent, {label + "?",
                      name + "\nEsta ação não pode ser desfeita.",
                      {{"Cancelar", Gtk::RESPONSE_CANCEL}, {label, Gtk::RESPONSE_OK}}}) ==
         Gtk::RESPONSE_OK;
}

std::optional<DeleteMode> ask_delete_where(Gtk::Window& parent, size_t count) {
  Question question{"Apagar " + std::to_string(count) + " arquivo(s)?",
                    "Escolha onde apagar. Esta ação não pode ser desfeita.",
                    {{"Cancelar", Gtk::RESPONSE_CANCEL}}};
  // The response is the index plus one: "Local e nuvem", at index 1, is answered by 2 and read
  // back as WHERE_CHOICES[1].
  for (size_t i = 0; i < std::size(WHERE_CHOICES); ++i)
    question.answers.emplace_back(WHERE_CHOICES[i].label, static_cast<int>(i) + 1);
  const int answer = ask(parent, question);
  // Cancel is a negative response and falls outside the range, so it never becomes an index.
  if (answer < 1 || answer > static_cast<int>(std::size(WHERE_CHOICES))) return std::nullopt;
  return WHERE_CHOICES[answer - 1].mode;
}

std::optional<int> ask_export_size(Gtk::Window& parent, const std::string& name) {
  Question question{"Exportar para chat",
                    name +
                        "\nUma cópia recodificada que cabe no limite de envio do chat: 10 MB é "
                        "o limite gratuito mais comum.",
                    {{"Cancelar", Gtk::RESPONSE_CANCEL}}};
  // The size itself serves as the response number, so the sizes must be positive and distinct; an
  // entry of 10 is answered by 10.
  for (const int megabytes : EXPORT_SIZES_MB)
    question.answers.emplace_back(std::to_string(megabytes) + " MB", megabytes);
  const int answer = ask(parent, question);
  // Only a listed size counts as an answer; a cancel matches none and gives nullopt.
  if (std::find(std::begin(EXPORT_SIZES_MB), std::end(EXPORT_SIZES_MB), answer) ==
      std::end(EXPORT_SIZES_MB))
    return std::nullopt;
  return answer;
}

}  // namespace rewindo::ui
