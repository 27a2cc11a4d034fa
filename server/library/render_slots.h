#pragma once
// How many pages are drawn at once. A drawn page holds its pixmap and MuPDF's working
// memory (tens of MB for a large page), and more draws than cores only share the same
// cores: past that, a draw waits for a slot, in the order the draws came.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tessaro::library {

// The cores this process may run on (its affinity mask), at least 1.
unsigned available_cores();

// Draws at once at most: a draw of the largest page holds about 45 MB (the pixmap, its
// PNG, the document and its resource store), so past six the memory grows by that much
// per draw while one learner's reader gains little.
inline constexpr unsigned kMaxRenderSlots = 6;

// The slots of a server: one per core, at most kMaxRenderSlots.
unsigned render_slots();

// Slots handed out first come, first served. Thread-safe.
class RenderSlots {
 public:
  explicit RenderSlots(unsigned slots = render_slots());
  RenderSlots(const RenderSlots&) = delete;
  RenderSlots& operator=(const RenderSlots&) = delete;

  using Clock = std::chrono::steady_clock;
  // Holds a slot while it lives; `held()` is false when none came before the deadline.
  class Slot {
   public:
    Slot(RenderSlots& slots, Clock::time_point deadline);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool held() const { return held_; }

   private:
    RenderSlots& slots_;
    bool held_;
  };

  unsigned capacity() const { return capacity_; }
  // Draws under way now, and draws waiting for a slot.
  unsigned busy() const;
  std::size_t waiting() const;

 private:
  bool acquire(Clock::time_point deadline);
  void release();

  const unsigned capacity_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  unsigned busy_ = 0;                 // guarded by mu_
  std::deque<std::uint64_t> queue_;   // tickets of the waiting draws, oldest first; guarded by mu_
  std::uint64_t next_ticket_ = 0;     // guarded by mu_
};

}  // namespace tessaro::library
