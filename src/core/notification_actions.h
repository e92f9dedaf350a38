// Notifications of saved files that offer buttons ("Abrir", "Mostrar na pasta", "Cortar…"),
// through notify-send 0.8's --action. notify-send then waits until the notification closes and
// prints the chosen action: each one waits on a thread of its own, is closed after a time limit
// or at the quit, and the choice reaches the main loop through `post`. At most eight wait at
// once; beyond them, and with a notify-send without actions, the notification is plain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/main_loop.h"

namespace rewindo {

enum class FileAction { Open, ShowFolder, Trim };

// The action named as notify-send prints it ("open", "folder", "trim"), line end allowed.
std::optional<FileAction> parse_file_action(std::string_view printed);

class NotificationActions {
 public:
  // Main loop: the user chose `action` on the notification of `path`.
  using OnAction = std::function<void(FileAction action, const std::string& path)>;

  // `on_action` runs on `loop`, which outlives the notifications' threads.
  NotificationActions(MainLoop& loop, OnAction on_action,
                      std::chrono::milliseconds limit = std::chrono::minutes(1));
  NotificationActions(const NotificationActions&) = delete;
  NotificationActions& operator=(const NotificationActions&) = delete;
  ~NotificationActions();

  // Any thread: a notification without actions, in place of `replaces` when given.
  void show(const std::string& title, const std::string& body,
            const std::optional<std::string>& replaces);

  // Any thread: the notification of a saved file, with "Cortar…" as well when `trimmable`; it
  // takes the place of the notification `replaces` when given.
  void file_saved(const std::string& title, const std::string& body, const std::string& path,
                  bool trimmable, const std::optional<std::string>& replaces = std::nullopt);

  // Any thread: a notification whose one button, "Abrir", opens `target` (a file or an
  // address).
  void offer_open(const std::string& title, const std::string& body, const std::string& target);

  // Any thread, waits for notify-send: a notification that a later one replaces, and its id
  // (absent when notify-send cannot tell it).
  std::optional<std::string> show_replaceable(const std::string& title, const std::string& body);

  // The quit: every notify-send still waiting for a choice is ended; none starts afterwards.
  void end_all();

 private:
  // The notification with `actions` (notify-send's options) about `target`, plain when no wait
  // is free or notify-send has no actions.
  void offer(const std::string& title, const std::string& body, const std::string& target,
             const std::vector<std::string>& actions, const std::optional<std::string>& replaces);

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A notification shown when a piece of work has not finished after `delay` ("Salvando
// clipe…"); the work's own notification then replaces it. `on_shown` runs on the waiting thread
// once it is shown.
class DelayedNotice {
 public:
  DelayedNotice(NotificationActions& notices, std::string title, std::chrono::milliseconds delay,
                std::function<void()> on_shown);
  DelayedNotice(const DelayedNotice&) = delete;
  DelayedNotice& operator=(const DelayedNotice&) = delete;
  ~DelayedNotice();

  // The work is done: nothing shows any more. The id of the notification when it was shown.
  std::optional<std::string> finish();
  bool shown() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by mutex_, as are shown_ and id_
  bool shown_ = false;
  std::optional<std::string> id_;
  std::thread waiter_;
};

}  // namespace rewindo
