// Exports for chats as the program runs them: the verb "export:{megabytes}:{path}", the tile
// menu's "Exportar para chat (10 MB)…" and its "Cancelar exportação" come here. Each export runs
// on a worker of its own, one per file at a time, and tells its progress in one notification
// that it keeps replacing ("Exportando… 45%") and to the window, then "Exportado" (with "Abrir"
// and "Mostrar na pasta") or "Falha ao exportar".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/action_table.h"
#include "core/main_loop.h"
#include "core/notification_actions.h"

namespace rewindo {

struct ExportRequest {
  int megabytes = 0;
  std::string path;  // last in the text, so that it may hold ':'
};

// "Exportando… 45%" for the share done (0 to 1), rounded down: the notification's and the
// tile's text.
std::string export_progress_text(double done);

// "{megabytes}:{path}", the text after "export:": a whole number of MB from 1 to 100000 and a
// library file (see ActionTable::library_file).
Read<ExportRequest> read_export_request(std::string_view rest, const ActionTable& table);

// The window as the exports reach it, on the main loop: the share of a file's export done, or
// absent once it has ended whichever way.
class ExportDisplay {
 public:
  virtual ~ExportDisplay() = default;
  virtual void show_export(const std::string& path, std::optional<double> done) = 0;
};

class ChatExporter {
 public:
  // `saved` hears each new copy on the worker that made it: a new recording.
  ChatExporter(std::function<void(const std::string& copy)> saved, NotificationActions& notices,
               MainLoop& loop, ExportDisplay& display);
  ChatExporter(const ChatExporter&) = delete;
  ChatExporter& operator=(const ChatExporter&) = delete;

  // The verb "export:{megabytes}:{path}".
  void add_verbs(ActionTable& table);
  // Any thread: the export starts on a worker, unless the file is being exported already.
  void export_later(const std::string& path, int megabytes);
  // Any thread: ends the file's export; nothing of it is left.
  void cancel(const std::string& path);
  // Any thread.
  bool exporting(const std::string& path) const;

 private:
  struct Running;
  void run(const std::string& path, int megabytes, std::shared_ptr<Running> running);
  // The share done, to the notification (every 5%) and to the window.
  void tell_progress(const std::string& path, Running& running, double done);

  std::function<void(const std::string&)> saved_;
  NotificationActions& notices_;
  MainLoop& loop_;
  ExportDisplay& display_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Running>> running_;  // by path; guarded by mutex_
};

}  // namespace rewindo
