/*
 * Owns the output device, the active streams and a worker thread that refills them. One recursive
 * mutex guards the shared state; TSoundManagerLock takes the same mutex. A separate plain mutex
 * and condition variable only wake the worker. The worker's UpdateStreams moves streams that can
 * no longer refill to the finished list. The main thread's DispatchNotifications then drops them,
 * delivers notices to sounds a follow-on replaced, and frees what the worker released. Each
 * stream's volume is master times group and is pushed to every stream when either changes.
 */
#include "audio/soundmanager.h"

#include "audio/limits.h"
#include "audio/sound.h"
#include "audio/soundstream.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/services.h"
#include "platform/sounddevice.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

constexpr char kManagerSourceName[] = ".\\soundmanager";
constexpr uint32_t kOutOfVideoMemory = 0x8876017C;
// Line numbers the device failures are logged with.
constexpr int kLineCreate = 163;
constexpr int kLineCooperativeLevel = 178;
constexpr int kLinePrimary = 183;
constexpr int kCooperativePriority = 2;

// The latest constructed manager; Instance and TSoundManagerLock read it from any thread.
std::atomic<TSoundManager*> g_instance{nullptr};

}  // namespace

void LogSoundDxError(uint32_t result, const char* file, int line) {
  // The display's hook frees video memory; it is reached the way the platform reaches it.
  if (result == kOutOfVideoMemory && DisplayServices().OnOutOfVideoMemory) DisplayServices().OnOutOfVideoMemory();
  LogPrintf("DX Error: %s (0x%x), File %s, Line %d", "", result, file, line);
}

TSoundManager::TSoundManager() : m_state(std::make_unique<SoundManagerState>()) {
  m_state->manager = this;
  g_instance.store(this);
}

TSoundManager::~TSoundManager() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    // Set under the recursive mutex, so a worker in the middle of a sweep finishes it before the
    // flag is seen.
    m_state->stop.store(true);
  }
  {
    // Taken so the worker cannot miss the wake-up between its check and its wait.
    std::lock_guard<std::mutex> wait(m_state->wakeMutex);
  }
  m_state->wake.notify_all();
  // The worker ends before anything it touches goes, the device last of all.
  if (m_state->worker.joinable()) m_state->worker.join();
  // Set only after the join, so no worker pass runs while the streams below are dropped.
  m_shuttingDown.store(true);
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    std::list<std::shared_ptr<TSoundStream>> finished;
    finished.swap(m_state->finished);
    finished.clear();
    // Streams may stop one another as they go; each is taken off the list before it is dropped.
    while (!m_state->active.empty()) {
      std::shared_ptr<TSoundStream> stream = m_state->active.back();
      m_state->active.pop_back();
      stream.reset();
    }
    m_state->finished.clear();
    m_state->released.clear();
    m_state->groups.clear();
    m_state->device.reset();
  }
  TSoundManager* self = this;
  // Clears the global only if it still points here, so a manager created since stays registered.
  g_instance.compare_exchange_strong(self, nullptr);
}

TSoundManager* TSoundManager::Instance() { return g_instance.load(); }

bool TSoundManager::Init() { return Start(true); }

bool TSoundManager::InitWithoutWorker() { return Start(false); }

bool TSoundManager::Start(bool worker) {
  // Once the device is open, later calls return true at once. The worker starts at most once, even
  // if opening fails and Start is called again.
  if (m_initialised.load()) return true;
  if (worker && !m_workerStarted) {
    m_workerStarted = true;
    m_state->worker = std::thread(&TSoundManager::WorkerMain, m_state.get());
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    // Restarting the clock makes the first sweep wait a full kRefillSweepMs.
    m_clock.Reset();
    m_clock.Start();
  }
  return OpenDevice();
}

bool TSoundManager::OpenDevice() {
  std::shared_ptr<platform::SoundDevice> device;
  platform::SoundResult result = platform::CreateSoundDevice(&device);
  if (result != platform::kSoundOk || !device) {
    // A success code that comes with no device is logged with the no-driver code.
    LogDxError(result ? result : platform::kSoundErrNoDriver, kLineCreate);
    return false;
  }
  device->GetCaps();
  result = device->SetCooperativeLevel(kCooperativePriority);
  if (result != platform::kSoundOk) {
    LogDxError(result, kLineCooperativeLevel);
    return false;
  }
  result = device->CreatePrimaryBuffer();
  if (result != platform::kSoundOk) {
    LogDxError(result, kLinePrimary);
    return false;
  }
  platform::SoundFormat format;
  format.channels = kPrimaryChannels;
  format.rate = kPrimaryRate;
  format.bits = kPrimaryBits;
  device->SetPrimaryFormat(format);
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    // The device is stored only after every step succeeded; on any failure nothing is stored and
    // m_initialised stays false.
    m_state->device = std::move(device);
    m_state->primary = true;
  }
  m_initialised.store(true);
  return true;
}

void TSoundManager::LogDxError(uint32_t result, int line) { LogSoundDxError(result, kManagerSourceName, line); }

void TSoundManager::WorkerMain(SoundManagerState* state) {
  for (;;) {
    {
      std::unique_lock<std::mutex> wait(state->wakeMutex);
      // Waits up to kWorkerWakeMs, or until stop or a kick. std::exchange clears the kick inside
      // the predicate, so each WakeWorker buys one early pass.
      state->wake.wait_for(wait, std::chrono::milliseconds(kWorkerWakeMs),
                           [state] { return state->stop.load() || std::exchange(state->kicked, false); });
    }
    if (state->stop.load()) break;
    {
      std::lock_guard<std::recursive_mutex> lock(state->mutex);
      // Stop is checked again under the lock, since the destructor may have set it while this
      // thread waited for the mutex.
      if (!state->stop.load()) state->manager->UpdateStreams(true);
    }
    state->workerPasses.fetch_add(1);
  }
}

void TSoundManager::UpdateStreams(bool retire) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  // Sweeps only when more than kRefillSweepMs have passed: with the worker waking every 50 ms,
  // most passes return here.
  if (m_clock.GetTime() <= kRefillSweepMs) return;
  m_clock.Reset();
  m_clock.Start();
  bool ended = true;
  while (ended) {
    ended = false;
    // Newest first; the list may change under a refill, so walk a copy of plain pointers
    // the lists keep alive (nothing here drops a reference).
    std::vector<TSoundStream*> streams;
    for (auto it = m_state->active.rbegin(); it != m_state->active.rend(); ++it) streams.push_back(it->get());
    for (TSoundStream* stream : streams) {
      // A stream that cannot refill has ended. Retiring parks it on the finished list for the main
      // thread; otherwise it is removed at once. The walk then restarts on a fresh copy, since the
      // list just changed.
      if (!stream->Refill(false)) {
        if (retire) {
          RetireStream(stream);
        } else {
          RemoveStream(stream);
        }
        m_clock.Reset();
        m_clock.Start();
        ended = true;
        break;
      }
    }
  }
}

void TSoundManager::Release(std::shared_ptr<void> object) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  // Released objects are held until DispatchNotifications clears them on the main thread.
  m_state->released.push_back(std::move(object));
}

std::vector<std::shared_ptr<TSoundStream>> TSoundManager::ActiveCopy() {
  return std::vector<std::shared_ptr<TSoundStream>>(m_state->active.begin(), m_state->active.end());
}

void TSoundManager::DispatchNotifications() {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  {
    // Dropped off the list first: a dying stream's callbacks may play or stop sounds.
    std::list<std::shared_ptr<TSoundStream>> finished;
    // The swapped list is destroyed when this block closes, still under the lock.
    finished.swap(m_state->finished);
  }
  for (const std::shared_ptr<TSoundStream>& stream : ActiveCopy()) {
    if (auto previous = stream->GetPreviousSound()) previous->StreamNotify(*stream);
  }
  // What the worker let go goes last: a sound a follow-on replaced must live to be notified.
  std::vector<std::shared_ptr<void>> released;
  released.swap(m_state->released);
  released.clear();
}

void TSoundManager::SetActive(bool active) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  m_active.store(active);
  for (const std::shared_ptr<TSoundStream>& stream : ActiveCopy()) stream->SetSystemPaused(!active);
  // Volumes are pushed again only when the application becomes active.
  if (active) ReapplyVolumes();
}

float TSoundManager::GetGroupVolume(int group) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  auto found = m_state->groups.find(group);
  // Example: master 0.8 with group 0.5 gives 0.4; a group never set gets 0.8.
  if (found == m_state->groups.end()) return m_state->masterVolume;
  return m_state->masterVolume * found->second;
}

void TSoundManager::SetMasterVolume(float volume) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    m_state->masterVolume = volume;
  }
  ReapplyVolumes();
}

void TSoundManager::SetGroupVolume(int group, float volume) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    m_state->groups[group] = volume;
  }
  ReapplyVolumes();
}

void TSoundManager::StopAll(int group) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  for (const std::shared_ptr<TSoundStream>& stream : ActiveCopy()) {
    // Group -1 matches every stream.
    if (group == -1 || stream->GetGroup() == group) stream->Stop(false);
  }
}

void TSoundManager::PauseAll(bool pause, int group) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  for (const std::shared_ptr<TSoundStream>& stream : ActiveCopy()) {
    if (group == -1 || stream->GetGroup() == group) stream->Pause(pause);
  }
  if (!pause) ReapplyVolumes();
}

void TSoundManager::AddStream(const std::shared_ptr<TSoundStream>& stream) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  m_state->active.push_back(stream);
}

void TSoundManager::RetireStream(TSoundStream* stream) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  auto found = std::find_if(m_state->active.begin(), m_state->active.end(),
                            [stream](const std::shared_ptr<TSoundStream>& s) { return s.get() == stream; });
  if (found == m_state->active.end()) return;
  // A retired stream stays referenced on the finished list until DispatchNotifications drops it.
  m_state->finished.push_back(*found);
  m_state->active.erase(found);
}

void TSoundManager::RemoveStream(TSoundStream* stream) {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  // The stream may be in the middle of its own operation: it stays alive until this scope ends.
  std::shared_ptr<TSoundStream> keep;
  auto match = [stream](const std::shared_ptr<TSoundStream>& s) { return s.get() == stream; };
  auto found = std::find_if(m_state->active.begin(), m_state->active.end(), match);
  if (found != m_state->active.end()) {
    keep = *found;
    m_state->active.erase(found);
  }
  // A stream may be on either list, so both are searched.
  found = std::find_if(m_state->finished.begin(), m_state->finished.end(), match);
  if (found != m_state->finished.end()) {
    if (!keep) keep = *found;
    m_state->finished.erase(found);
  }
}

// The mutex is recursive, so a thread holding TSoundManagerLock can call methods that lock it
// again.
void TSoundManager::Lock() { m_state->mutex.lock(); }

void TSoundManager::Unlock() { m_state->mutex.unlock(); }

void TSoundManager::ApplyVolume(TSoundStream& stream) {
  float volume = GetGroupVolume(stream.GetGroup());
  // Example: 0.3 is set to 0.35 and then 0.3; 0.8 to 0.75 and then 0.8; exactly 0.5 goes through
  // 0.45.
  stream.SetVolume(volume < 0.5f ? volume + kVolumeNudge : volume - kVolumeNudge);
  stream.SetVolume(volume);
}

void TSoundManager::ReapplyVolumes() {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  for (const std::shared_ptr<TSoundStream>& stream : ActiveCopy()) ApplyVolume(*stream);
}

platform::SoundDevice* TSoundManager::GetDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  return m_state->device.get();
}

void TSoundManager::WakeWorker() {
  {
    std::lock_guard<std::mutex> lock(m_state->wakeMutex);
    // Set under wakeMutex, so the worker cannot miss it between its predicate check and its wait.
    m_state->kicked = true;
  }
  m_state->wake.notify_all();
}

int TSoundManager::GetStreamCount() {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  return static_cast<int>(m_state->active.size());
}

int TSoundManager::GetFinishedCount() {
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  return static_cast<int>(m_state->finished.size());
}

TSoundManagerLock::TSoundManagerLock() : m_manager(TSoundManager::Instance()) {
  // With no manager, nothing is locked or unlocked.
  if (m_manager) m_manager->Lock();
}

TSoundManagerLock::~TSoundManagerLock() {
  if (m_manager) m_manager->Unlock();
}
