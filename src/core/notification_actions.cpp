/*
 * Builds notify-send command lines and, for notifications with buttons, waits on a background
 * thread for the printed choice and posts it to the main loop. One probe of notify-send decides
 * whether buttons are possible; an offer then needs a free place, else it goes out plain. The
 * waiting threads share one state object that keeps the children, the places and the quit flag
 * under a mutex. A delayed notice has its own thread, and its finish must come before the
 * notification that replaces it, because it yields the id to replace.
 */
#include "core/notification_actions.h"

#include <signal.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/process.h"
#include "core/text.h"

namespace rewindo {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

struct ActionName {
  FileAction action;
  const char* name;
  const char* label;
};

// The buttons follow this order, whatever the order offered. Open becomes "--action=open=Abrir",
// and choosing it prints "open".
constexpr ActionName ACTIONS[] = {{FileAction::Open, "open", "Abrir"},
                                  {FileAction::ShowFolder, "folder", "Mostrar na pasta"},
                                  {FileAction::Trim, "trim", "Cortar…"}};

Argv action_options(std::initializer_list<FileAction> offered) {
  Argv options;
  for (const auto& [action, name, label] : ACTIONS)
    if (std::find(offered.begin(), offered.end(), action) != offered.end())
      options.push_back(std::string("--action=") + name + "=" + label);
  return options;
}

// notify-send 0.8 and later lists --action in its help; older ones refuse the option.
bool notify_send_offers_actions() {
  if (!find_in_path("notify-send")) return false;
  ProcessOptions o;
  o.timeout = 5s;
  const ProcessResult r = run_process({"notify-send", "--help"}, o);
  return r.ok() && r.out.find("--action") != std::string::npos;
}

Argv replacing(const std::optional<std::string>& id) {
  if (!id) return {};
  return {"--replace-id=" + *id};
}

void show_detached(const Argv& argv) {
  if (!find_in_path("notify-send")) return;
  try {
    spawn_detached(argv, Output::Discard);
  } catch (const std::exception&) {
    // Nothing reports whether a notification was shown.
  }
}

}  // namespace

// The line read from notify-send still has its line end, so it is trimmed before the comparison;
// an empty or unknown name gives no action.
std::optional<FileAction> parse_file_action(std::string_view printed) {
  const std::string name = trim(printed);
  for (const auto& known : ACTIONS)
    if (name == known.name) return known.action;
  return std::nullopt;
}

// Beyond this many notifications waiting for a choice, a saved file's notification is plain.
constexpr size_t MAX_WAITING = 8;

// notify-send closes the notification it waits on when it gets SIGINT; a plain end of the
// process would leave it on the screen.
void close_and_end(ChildProcess& child) {
  child.send_signal(SIGINT);
  if (!child.wait_for(500ms)) child.terminate(500ms);
}

// Held by the object and by each waiting thread, so it stays alive after the object is gone. The
// loop is a bare pointer and must outlive those threads.
struct NotificationActions::Shared {
  MainLoop* loop = nullptr;
  OnAction on_action;
  milliseconds limit;

  std::once_flag probed;
  bool offers_actions = false;  // written once, under `probed`

  std::mutex mutex;
  std::set<std::shared_ptr<ChildProcess>> waiting;  // guarded by mutex, as are the two below
  // Counted before the child exists, so it can exceed the size of `waiting`; counting children
  // alone would let several offers pass the limit together.
  size_t taken = 0;  // waits started or about to start
  bool ended = false;

  // A place among the waits, when one is free (after the quit the wait starts nothing).
  bool take_place() {
    std::lock_guard guard(mutex);
    if (taken >= MAX_WAITING) return false;
    ++taken;
    return true;
  }

  bool actions() {
    std::call_once(probed, [this] { offers_actions = notify_send_offers_actions(); });
    return offers_actions;
  }

  // Started here, by the thread that waits for it: the child ends with this thread at the latest.
  std::shared_ptr<ChildProcess> start(const Argv& argv) {
    ProcessOptions o;
    o.output = Output::Stream;
    o.end_with_parent = true;
    // One lock covers the check, the start and the insertion, so the quit either finds the child
    // in `waiting` or keeps it from starting.
    std::lock_guard guard(mutex);
    if (ended) return nullptr;
    try {
      std::shared_ptr<ChildProcess> child = spawn_process(argv, o);
      waiting.insert(child);
      return child;
    } catch (const std::exception& e) {
      log(std::string("notification: ") + e.what());
      return nullptr;
    }
  }

  void wait_for_choice(const Argv& argv, const std::string& path) {
    // Gives back the place taken in `offer` on each way out, also when no child could be started.
    const Finally free_place{[this] {
      std::lock_guard guard(mutex);
      --taken;
    }};
    const std::shared_ptr<ChildProcess> child = start(argv);
    if (!child) return;
    std::string line;
    // Only the first line counts. A notification closed without a choice, or the quit, ends the
    // output without an action line; the limit gives TimedOut.
    const auto read = child->read_line(line, std::chrono::steady_clock::now() + limit);
    // Closed, chosen or left open too long: it ends here, reaped.
    close_and_end(*child);
    {
      std::lock_guard guard(mutex);
      waiting.erase(child);
    }
    if (read != ChildProcess::Read::Line) return;
    if (const auto action = parse_file_action(line))
      loop->post([on_action = on_action, action = *action, path] { on_action(action, path); });
  }

  void end_all() {
    std::set<std::shared_ptr<ChildProcess>> children;
    {
      std::lock_guard guard(mutex);
      ended = true;
      // Copied so that the slow closing runs without the lock, which the waiting threads need to
      // erase their child and free their place.
      children = waiting;
    }
    for (const auto& child : children) close_and_end(*child);
  }
};

NotificationActions::NotificationActions(MainLoop& loop, OnAction on_action, milliseconds limit)
    : shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop;
  shared_->on_action = std::move(on_action);
  shared_->limit = limit;
}

NotificationActions::~NotificationActions() { end_all(); }

void NotificationActions::show(const std::string& title, const std::string& body,
                               const std::optional<std::string>& replaces) {
  show_detached(notification_argv(title, body, replacing(replaces)));
}

void NotificationActions::file_saved(const std::string& title, const std::string& body,
                                     const std::string& path, bool trimmable,
                                     const std::optional<std::string>& replaces) {
  offer(title, body, path,
        trimmable ? action_options({FileAction::Open, FileAction::ShowFolder, FileAction::Trim})
                  : action_options({FileAction::Open, FileAction::ShowFolder}),
        replaces);
}

void NotificationActions::offer_open(const std::string& title, const std::string& body,
                                     const std::string& target) {
  offer(title, body, target, action_options({FileAction::Open}), std::nullopt);
}

void NotificationActions::offer(const std::string& title, const std::string& body,
                                const std::string& target, const Argv& actions,
                                const std::optional<std::string>& replaces) {
  // The probe comes first so that no place is taken when buttons are impossible; a place taken
  // here is freed by wait_for_choice.
  if (!shared_->actions() || !shared_->take_place()) {
    show(title, body, replaces);
    return;
  }
  Argv options = replacing(replaces);
  options.insert(options.end(), actions.begin(), actions.end());
  run_in_background("notification",
                    [shared = shared_, argv = notification_argv(title, body, options), target] {
                      shared->wait_for_choice(argv, target);
                    });
}

std::optional<std::string> NotificationActions::show_replaceable(const std::string& title,
                                                                 const std::string& body) {
  if (!shared_->actions()) {
    notify(title, body);
    return std::nullopt;
  }
  ProcessOptions o;
  o.timeout = 5s;
  const ProcessResult r = run_process(notification_argv(title, body, {"--print-id"}), o);
  const std::string id = trim(r.out);
  // The id goes into a later --replace-id, so only digits pass: "42" is returned, while a failure,
  // a time-out or other text gives none.
  if (!r.ok() || id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return id;
}

void NotificationActions::end_all() { shared_->end_all(); }

DelayedNotice::DelayedNotice(NotificationActions& notices, std::string title, milliseconds delay,
                             std::function<void()> on_shown) {
  // The thread uses this object and `notices` by reference; both must live until `finish` has
  // joined it.
  waiter_ = std::thread([this, &notices, title = std::move(title), delay,
                         on_shown = std::move(on_shown)] {
    {
      std::unique_lock lock(mutex_);
      if (done_changed_.wait_for(lock, delay, [this] { return done_; })) return;
      shown_ = true;
    }
    // Called without the lock and before notify-send runs. It must not call `finish`, which would
    // make the thread join itself.
    on_shown();
    const auto id = notices.show_replaceable(title, "");
    std::lock_guard guard(mutex_);
    id_ = id;
  });
}

DelayedNotice::~DelayedNotice() { finish(); }

std::optional<std::string> DelayedNotice::finish() {
  {
    std::lock_guard guard(mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
  // Joined without the lock, which the waiter needs to store its id. If the notice is already
  // going out, this waits for notify-send; a second call skips the join and returns the same id.
  if (waiter_.joinable()) waiter_.join();
  std::lock_guard guard(mutex_);
  return id_;
}

// True once the delay has run out, even if notify-send then fails and no id comes.
bool DelayedNotice::shown() const {
  std::lock_guard guard(mutex_);
  return shown_;
}

}  // namespace rewindo
