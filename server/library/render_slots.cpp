/*
 * Limits how many draws run at once and serves the waiting ones in order of arrival. A Slot's
 * constructor calls acquire(), which queues a ticket and sleeps until it is first with a slot
 * free, or the deadline passes; the destructor releases only a slot that was held.
 */
#include "server/library/render_slots.h"

#include <sched.h>

#include <algorithm>

namespace tessaro::library {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return 1;
}

unsigned render_slots() { return std::min(available_cores(), kMaxRenderSlots); }

RenderSlots::RenderSlots(unsigned slots) : capacity_(std::max(1u, slots)) {}

bool RenderSlots::acquire(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto my_turn = [&] { return busy_ < capacity_ && queue_.front() == ticket; };
  // The condition is tested once more at the deadline, so a free slot is still taken by the first
  // in line even when the deadline has passed.
  if (!changed_.wait_until(lock, deadline, my_turn)) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    changed_.notify_all();  // the draw behind this one may be first now
    return false;
  }
  queue_.pop_front();
  ++busy_;
  changed_.notify_all();  // a second free slot goes to the next in line
  return true;
}

void RenderSlots::release() {
  {
    std::lock_guard lock(mu_);
    --busy_;
  }
  // Wakes all waiters, because a single wake-up could reach a ticket that is not first, which
  // would only sleep again.
  changed_.notify_all();
}

unsigned RenderSlots::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::size_t RenderSlots::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

RenderSlots::Slot::Slot(RenderSlots& slots, Clock::time_point deadline)
    : slots_(slots), held_(slots.acquire(deadline)) {}

RenderSlots::Slot::~Slot() {
  if (held_) slots_.release();
}

}  // namespace tessaro::library
