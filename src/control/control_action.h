// The action texts accepted on the control socket, by --action, the window's buttons and the
// tray menu: a pure parser from text to a tagged result that on_hotkey dispatches on.
#pragma once

#include <string>
#include <string_view>

namespace rewindo {

enum class ActionKind {
  Nothing,  // any text outside the vocabulary, the empty text included
  OAuth,    // "oauth:{provider}"
  OAuthCancel,
  UploadExisting,
  SyncCloud,
  Space,
  Chat,
  UploadSelected,
  SelectAll,
  SelectionClear,
  View,      // "view:{path}"
  Link,      // "link:{path}"
  Unlink,    // "unlink:{path}"
  Download,  // "download:{path}"
  Delete,    // "delete:{mode}:{path}"
  CancelUpload,  // "cancel-upload:{path}"
  Trim,          // "trim:{start}:{end}:{path}"
  ClipLength,    // "clip:{seconds}"
  Clip,
  Session,
  Screenshot,
};

struct ControlAction {
  ActionKind kind = ActionKind::Nothing;
  std::string provider;  // OAuth: everything after the first colon, possibly empty
  // View, Link, Unlink, Download, Delete, CancelUpload, Trim: the file path, colons included
  std::string path;
  std::string mode;      // Delete: the text between the first and the second colon, unchecked
  // Trim: the span in seconds; ClipLength: `seconds`. Plain decimals ("12", "12.5") with a point
  // in every locale; checked for range by whoever acts on them.
  double start = 0, end = 0, seconds = 0;
  // Delete, Trim, ClipLength: why the text could not be split or read; empty when it could.
  std::string error;
};

// Case-sensitive; prefixes count at the start of the text only. The text is taken as it is
// (the control server trims what it reads).
ControlAction parse_action(std::string_view text);

}  // namespace rewindo
