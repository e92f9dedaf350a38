// Results of workers reaching their owner on the main loop through its inbox: on the main thread,
// with the values the worker sent, and never once the owner is gone (AddressSanitizer would see
// a handler that reached a destroyed owner).
#include "ui/main_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/widget_tree.h"

namespace rewindo::test {
namespace {

using ui::MainLoopInbox;

// A widget's part that receives a worker's result: the value and the thread it arrived on.
struct Owner {
  MainLoopInbox inbox;
  std::optional<std::string> received;
  std::thread::id on;
  std::function<void(std::string, std::shared_ptr<int>)> sender() {
    return inbox.callback<std::string, std::shared_ptr<int>>(
        [this](std::string text, const std::shared_ptr<int>& /*payload*/) {
          received = std::move(text);
          on = std::this_thread::get_id();
        });
  }
};

void run_main_loop_a_while() {
  pump_until([] { return false; }, std::chrono::milliseconds(200));
}

TEST(MainLoopInbox, AWorkersResultReachesTheLivingOwnerOnTheMainLoop) {
  Owner owner;
  auto send = owner.sender();
  std::thread worker([send] { send("pronto", std::make_shared<int>(1)); });
  worker.join();
  EXPECT_FALSE(owner.received) << "delivered on the worker's thread";
  EXPECT_TRUE(pump_until([&] { return owner.received.has_value(); }));
  EXPECT_EQ(owner.received, "pronto");
  EXPECT_EQ(owner.on, std::this_thread::get_id());

  bool ran = false;
  std::thread poster([&owner, &ran] { owner.inbox.post([&ran] { ran = true; }); });
  poster.join();
  EXPECT_TRUE(pump_until([&] { return ran; }));
}

// Sent while the owner lived but not yet delivered, or sent after it went (by a worker that
// outlived it): both are dropped, and what they carried is freed.
TEST(MainLoopInbox, ResultsForAnOwnerThatIsGoneAreDroppedAndFreed) {
  auto owner = std::make_unique<Owner>();
  auto send = owner->sender();
  bool ran = false;
  auto ping = owner->inbox.callback<>([&ran] { ran = true; });
  auto payload = std::make_shared<int>(7);
  send("antes", payload);
  owner->inbox.post([&ran] { ran = true; });
  owner->inbox.post_after(std::chrono::milliseconds(50), [&ran] { ran = true; });
  owner.reset();
  std::thread worker([send, ping, payload] {
    send("depois", payload);
    ping();
  });
  worker.join();
  run_main_loop_a_while();
  EXPECT_FALSE(ran);
  EXPECT_EQ(payload.use_count(), 1);
}

}  // namespace
}  // namespace rewindo::test
