// What the trim dialog shows and asks for, without the widgets: the span line and the order in
// which its preview frames are made.
#pragma once

#include <optional>
#include <string>

namespace rewindo {

// The span as the dialog shows it: "0:12 – 0:41 (0:29)", each time as m:ss or h:mm:ss.
std::string span_text(double start, double end);

// Preview frames one at a time, the newest request winning: while a frame is being made only
// the latest time asked for waits, and it is made next; a frame made for any other time than
// the latest asked for is stale.
class NewestWins {
 public:
  // Asks for the frame at `seconds`: true when it is to be made now (nothing is being made);
  // otherwise it waits, replacing any request waiting before it.
  bool request(double seconds);
  // The frame being made is done: the waiting time to make next, if any (it is then the one
  // being made).
  std::optional<double> finished();
  // Whether a frame made for `seconds` is the latest asked for.
  bool wanted(double seconds) const { return latest_ && *latest_ == seconds; }

 private:
  bool busy_ = false;
  std::optional<double> waiting_;
  std::optional<double> latest_;
};

}  // namespace rewindo
