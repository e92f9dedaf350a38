#include "core/async.h"

#include <exception>
#include <iostream>
#include <thread>

namespace rewindo {

void run_in_background(const std::string& name, Task task) {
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

}  // namespace rewindo
