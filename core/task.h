// Cooperative scheduling on the main thread: tasks and the lists that run them.
//
// A TTaskList runs each of its tasks once per pass (pass 0: the event pump when idle, pass 1:
// the frame step). A task whose DoTask answers false is finished and the list deletes it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <list>

class TClock;

class TTask {
 public:
  virtual ~TTask() = default;
  // Whether to run in this pass.
  virtual bool Ready(int pass);
  // Does the work; false when the task is finished (its list then deletes it).
  virtual bool DoTask() = 0;
};

// The timed task behind script coroutines, window animations and animated sprites. It keeps
// a due time on a clock (or the application timer) and calls Animate when that is reached.
class TAnimTask : public TTask {
 public:
  static constexpr uint32_t kNotScheduled = 0xFFFFFFFFu;
  // A task later than this forgets its backlog instead of catching up.
  static constexpr int32_t kMaxCatchUpMs = 1000;

  explicit TAnimTask(TClock* clock = nullptr);  // due at once

  // Pass 1: the every-frame flag; other passes: the due time has been reached.
  bool Ready(int pass) override;
  // Reschedules by the interval and calls Animate; with catch-up, repeats until the due time
  // is no longer in the past.
  bool DoTask() override;
  // The timed work; true keeps the task in its list.
  virtual bool Animate() = 0;

  // due = (now when fromNow, else the previous due time or now) + delay; repeats every
  // delay when repeat is set.
  void SetTimer(uint32_t delay, bool repeat, bool fromNow, bool catchUp);
  // now - due, or -1 when not scheduled.
  int32_t GetTimeSinceDue() const;
  void Cancel();
  // Keeps the time-since-due across the change of clock.
  void SetClock(TClock* clock);
  TClock* GetClock() const { return m_clock; }
  void SetEveryFrame(bool everyFrame) { m_everyFrame = everyFrame; }
  bool IsScheduled() const { return m_due != kNotScheduled; }
  uint32_t GetDueTime() const { return m_due; }
  // The clock's time, or the application timer without a clock.
  uint32_t Now() const;

 private:
  bool m_everyFrame = false;
  uint32_t m_due;
  uint32_t m_interval = 0;
  bool m_fromNow = false;
  bool m_catchUp = false;
  TClock* m_clock;  // not owned
};

// Owns its tasks. Tasks may add, remove or delete tasks of the list while it runs; such
// removals and deletions take effect when the run ends.
class TTaskList {
 public:
  TTaskList() = default;
  TTaskList(const TTaskList&) = delete;
  TTaskList& operator=(const TTaskList&) = delete;
  ~TTaskList();

  void Add(TTask* task);
  // Detaches without deleting; the caller owns the task again. False when it is not here.
  bool Remove(TTask* task);
  void Run(int pass);
  void DeleteAll();

  bool IsRunning() const { return m_running; }
  bool Contains(const TTask* task) const;
  size_t Size() const { return m_tasks.size(); }

 private:
  bool m_running = false;
  std::list<TTask*> m_tasks;
  std::list<TTask*> m_pendingRemovals;
  std::list<TTask*> m_pendingDeletions;
};
