#include "server/library/render_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro::library {
namespace {

using namespace std::chrono_literals;

RenderSlots::Clock::time_point in(std::chrono::milliseconds d) { return RenderSlots::Clock::now() + d; }

void wait_for_waiting(const RenderSlots& slots, std::size_t n) {
  while (slots.waiting() != n) std::this_thread::sleep_for(1ms);
}

TEST(RenderSlots, WaitingDrawsGetTheirSlotsInTheOrderTheyCame) {
  // One slot: each draw records its turn while it holds the slot, so the record is the
  // order the slots were given in.
  RenderSlots slots(1);
  auto first = std::make_unique<RenderSlots::Slot>(slots, in(1s));
  ASSERT_TRUE(first->held());
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.emplace_back([&, i] {
      RenderSlots::Slot slot(slots, in(10s));
      ASSERT_TRUE(slot.held());
      std::lock_guard lock(mu);
      order.push_back(i);
    });
    wait_for_waiting(slots, static_cast<std::size_t>(i) + 1);  // in line before the next comes
  }
  EXPECT_EQ(slots.busy(), 1u);
  EXPECT_FALSE(RenderSlots::Slot(slots, in(0ms)).held());  // a full set gives none at once
  first.reset();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(slots.busy(), 0u);
}

TEST(RenderSlots, ADrawThatWaitsPastItsDeadlineLeavesTheLineForThoseBehind) {
  RenderSlots slots(1);
  auto held = std::make_unique<RenderSlots::Slot>(slots, in(1s));
  bool behind_held = false;
  std::thread impatient([&] { EXPECT_FALSE(RenderSlots::Slot(slots, in(50ms)).held()); });
  wait_for_waiting(slots, 1);
  std::thread patient([&] { behind_held = RenderSlots::Slot(slots, in(10s)).held(); });
  impatient.join();
  wait_for_waiting(slots, 1);  // only the patient one is left in line
  held.reset();
  patient.join();
  EXPECT_TRUE(behind_held);
  EXPECT_EQ(slots.waiting(), 0u);
}

TEST(RenderSlots, AtLeastOneSlotOnAnyMachine) {
  EXPECT_GE(available_cores(), 1u);
  EXPECT_EQ(render_slots(), std::min(available_cores(), kMaxRenderSlots));
  EXPECT_EQ(RenderSlots(0).capacity(), 1u);
}

}  // namespace
}  // namespace tessaro::library
