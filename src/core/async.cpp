/*
 * Runs tasks on detached threads and catches whatever they throw, since an exception leaving a
 * thread's function would end the whole process.
 */
#include "core/async.h"

#include <exception>
#include <iostream>
#include <thread>

namespace rewindo {

void run_in_background(const std::string& name, Task task) {
  // The thread can outlive this call, so it owns its name and task.
  std::thread([name, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "rewindo: " << name << ": " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "rewindo: " << name << ": erro desconhecido" << std::endl;
    }
  }).detach();
}

Spawn or_own_thread(Spawn spawn, const std::string& name) {
  if (spawn) return spawn;
  return [name](Task task) { run_in_background(name, std::move(task)); };
}

}  // namespace rewindo
