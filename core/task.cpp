#include "core/task.h"

#include <algorithm>

#include "core/clock.h"

bool TTask::Ready(int) { return true; }

TAnimTask::TAnimTask(TClock* clock) : m_clock(clock) { m_due = Now(); }

uint32_t TAnimTask::Now() const { return m_clock ? m_clock->GetTime() : AppTimeNow(); }

void TAnimTask::SetTimer(uint32_t delay, bool repeat, bool fromNow, bool catchUp) {
  m_fromNow = fromNow;
  m_catchUp = catchUp;
  uint32_t base = (fromNow || m_due == kNotScheduled) ? Now() : m_due;
  m_due = base + delay;
  m_interval = repeat ? delay : 0;
}

bool TAnimTask::Ready(int pass) {
  if (pass == 1) return m_everyFrame;
  return m_due != kNotScheduled && int32_t(Now() - m_due) >= 0;
}

bool TAnimTask::DoTask() {
  uint32_t t = Now();
  if (int32_t(t - m_due) > kMaxCatchUpMs) m_due = Now();
  bool result;
  do {
    m_due = m_fromNow ? t + m_interval : m_due + m_interval;
    result = Animate();
    // Without an interval the due time never advances: catching up would spin forever.
  } while (result && m_catchUp && m_interval != 0 && m_due < t);
  return result;
}

int32_t TAnimTask::GetTimeSinceDue() const {
  if (m_due == kNotScheduled) return -1;
  return int32_t(Now() - m_due);
}

void TAnimTask::Cancel() {
  m_due = kNotScheduled;
  m_everyFrame = false;
}

void TAnimTask::SetClock(TClock* clock) {
  // Keep how far the task is from its due time: a task 150 ms early stays 150 ms early on
  // the new clock. Asked through the schedule itself, since a task exactly 1 ms early also
  // reads -1 from GetTimeSinceDue.
  bool scheduled = IsScheduled();
  int32_t since = GetTimeSinceDue();
  m_clock = clock;
  if (scheduled) m_due = Now() - uint32_t(since);
}

namespace {

bool Holds(const std::list<TTask*>& list, const TTask* task) {
  return std::find(list.begin(), list.end(), task) != list.end();
}

void EraseFirst(std::list<TTask*>& list, const TTask* task) {
  auto it = std::find(list.begin(), list.end(), task);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TTaskList::~TTaskList() { DeleteAll(); }

void TTaskList::Add(TTask* task) {
  if (task) m_tasks.push_back(task);
}

bool TTaskList::Contains(const TTask* task) const { return Holds(m_tasks, task); }

bool TTaskList::Remove(TTask* task) {
  auto it = std::find(m_tasks.begin(), m_tasks.end(), task);
  if (it == m_tasks.end()) return false;
  if (m_running)
    m_pendingRemovals.push_back(task);
  else
    m_tasks.erase(it);
  return true;
}

void TTaskList::Run(int pass) {
  m_running = true;
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    auto next = std::next(it);
    TTask* task = *it;
    if (!Holds(m_pendingRemovals, task) && task->Ready(pass) && !task->DoTask()) {
      m_tasks.erase(it);
      EraseFirst(m_pendingDeletions, task);
      // Its removal entry (if it removed itself) must not match a later task that happens
      // to be allocated at the same address.
      m_pendingRemovals.remove(task);
      delete task;
    }
    it = next;
  }
  m_running = false;
  for (TTask* task : m_pendingRemovals) Remove(task);
  m_pendingRemovals.clear();
  std::list<TTask*> doomed;
  doomed.swap(m_pendingDeletions);
  for (TTask* task : doomed) delete task;
}

void TTaskList::DeleteAll() {
  if (m_running) {
    // A task already removed in this run belongs to its caller again, and one already
    // marked for deletion must not be deleted twice by a second call.
    for (TTask* task : m_tasks) {
      if (Holds(m_pendingRemovals, task)) continue;
      m_pendingRemovals.push_back(task);
      m_pendingDeletions.push_back(task);
    }
    return;
  }
  std::list<TTask*> tasks, removals, deletions;
  tasks.swap(m_tasks);
  removals.swap(m_pendingRemovals);
  deletions.swap(m_pendingDeletions);
  for (TTask* task : tasks)
    if (!Holds(removals, task)) delete task;
  for (TTask* task : deletions) delete task;
}
