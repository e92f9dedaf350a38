/*
 * Formats a trim's span and orders preview requests: if 2 and then 3 are asked for while 1 is
 * being made, `finished` returns 3 and stays busy.
 */
#include "media/trim_plan.h"

#include "core/format.h"

namespace rewindo {

std::string span_text(double start, double end) {
  return human_dur(start) + " – " + human_dur(end) + " (" + human_dur(end - start) + ")";
}

bool NewestWins::request(double seconds) {
  latest_ = seconds;
  if (busy_) {
    waiting_ = seconds;
    return false;
  }
  busy_ = true;
  return true;
}

std::optional<double> NewestWins::finished() {
  const std::optional<double> next = waiting_;
  waiting_.reset();
  busy_ = next.has_value();
  return next;
}

}  // namespace rewindo
