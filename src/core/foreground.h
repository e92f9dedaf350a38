// What the program knows about the application in front, shared by the main loop and the
// workers (capture actions, replay policy, cloud routing). Every access reads or writes one
// whole value under a small lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace rewindo {

using AppName = std::optional<std::string>;

class ForegroundState {
 public:
  // Full-screen state last acted upon: undecided until the first decision.
  std::optional<bool> fs_active() const { return get(fs_active_); }
  void set_fs_active(bool v) { set(fs_active_, std::optional<bool>(v)); }

  AppName current_app() const { return get(current_app_); }
  void set_current_app(AppName v) { set(current_app_, std::move(v)); }

  AppName last_fs_app() const { return get(last_fs_app_); }
  void set_last_fs_app(AppName v) { set(last_fs_app_, std::move(v)); }

  // The application a running session recording belongs to.
  AppName session_app() const { return get(session_app_); }
  void set_session_app(AppName v) { set(session_app_, std::move(v)); }

  // The last full-screen application when known, else the one in front.
  AppName recent_app() const {
    std::lock_guard lock(mutex_);
    return last_fs_app_ && !last_fs_app_->empty() ? last_fs_app_ : current_app_;
  }

 private:
  template <typename T>
  T get(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <typename T>
  void set(T& field, T value) {
    std::lock_guard lock(mutex_);
    field = std::move(value);
  }

  mutable std::mutex mutex_;
  std::optional<bool> fs_active_;
  AppName current_app_, last_fs_app_, session_app_;
};

}  // namespace rewindo
