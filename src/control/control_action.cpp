#include "control/control_action.h"

#include "core/text.h"

namespace rewindo {

namespace {

struct Word {
  std::string_view text;
  ActionKind kind;
  bool prefix;
};

// Tested in this order; the first match decides.
constexpr Word VOCABULARY[] = {
    {"oauth:", ActionKind::OAuth, true},
    {"oauth-cancel", ActionKind::OAuthCancel, false},
    {"upload-existing", ActionKind::UploadExisting, false},
    {"sync-cloud", ActionKind::SyncCloud, false},
    {"space", ActionKind::Space, false},
    {"chat", ActionKind::Chat, false},
    {"upload-selected", ActionKind::UploadSelected, false},
    {"select-all", ActionKind::SelectAll, false},
    {"selection-clear", ActionKind::SelectionClear, false},
    {"view:", ActionKind::View, true},
    {"link:", ActionKind::Link, true},
    {"unlink:", ActionKind::Unlink, true},
    {"download:", ActionKind::Download, true},
    {"delete:", ActionKind::Delete, true},
    {"cancel-upload:", ActionKind::CancelUpload, true},
    {"clip", ActionKind::Clip, false},
    {"session", ActionKind::Session, false},
    {"screenshot", ActionKind::Screenshot, false},
};

bool matches(const Word& word, std::string_view text) {
  return word.prefix ? starts_with(text, word.text) : text == word.text;
}

// "{mode}:{path}", split at its first colon.
void split_delete(std::string_view rest, ControlAction& action) {
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    action.error = "esperado delete:{modo}:{caminho}";
    return;
  }
  action.mode = rest.substr(0, colon);
  action.path = rest.substr(colon + 1);
}

}  // namespace

ControlAction parse_action(std::string_view text) {
  ControlAction action;
  for (const Word& word : VOCABULARY) {
    if (!matches(word, text)) continue;
    action.kind = word.kind;
    const std::string_view rest = text.substr(word.text.size());
    switch (word.kind) {
      case ActionKind::OAuth:
        action.provider = rest;
        break;
      case ActionKind::View:
      case ActionKind::Link:
      case ActionKind::Unlink:
      case ActionKind::Download:
      case ActionKind::CancelUpload:
        action.path = rest;
        break;
      case ActionKind::Delete:
        split_delete(rest, action);
        break;
      default:
        break;
    }
    return action;
  }
  return action;
}

}  // namespace rewindo
