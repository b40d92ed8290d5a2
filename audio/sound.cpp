/*
 * Loads named sounds through the asset cache and plays each as an instance on its own stream. A
 * sound, its streams and its instances share one TSoundData, which holds the playing instances.
 * Each instance holds its sound, so both stay alive until StreamNotify erases the instance once
 * its stream reports the sound over. Callbacks and queued follow-on sounds attach to an instance,
 * and each change to this bookkeeping is made under the sound manager lock.
 */
#include "audio/sound.h"

#include "audio/limits.h"
#include "audio/soundmanager.h"
#include "audio/soundstream.h"
#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <vector>

TClassToken TSound::ClassId() {
  // The address of a function-local static is unique to this function, so it serves as the class
  // token.
  static const char token = 0;
  return &token;
}

TSound::TSound() : m_data(std::make_shared<TSoundData>()) { m_data->m_owner = this; }

TSound::~TSound() {
  TSoundManagerLock lock;
  // Callbacks are cleared first, so the stops below fire no completion for this sound.
  for (const std::shared_ptr<TSoundInstance>& instance : m_data->m_instances) instance->m_callback = nullptr;
  StopAllInstances();
  // Later notices from streams still sharing the data then find no owner to keep alive.
  m_data->m_owner = nullptr;
}

std::shared_ptr<TSound> TSound::Get(const str& name, bool preload, int defaultGroup) {
  if (name.empty()) return nullptr;
  std::string base = name.c_str();
  int group = defaultGroup;
  size_t query = base.find('?');
  if (query != std::string::npos) {
    std::string options = base.substr(query);
    base.erase(query);
    size_t at = options.find("group=");
    // atoi yields 0 for a missing or unreadable number. For example, "click?group=3" with preload
    // gives base "click", group 3 and key "click;1;3".
    if (at != std::string::npos) group = std::atoi(options.c_str() + at + 6);
  }
  str key = str::Format("%s;%d;%d", base.c_str(), preload ? 1 : 0, group);
  TAssetManager* assets = GetAssetManager();
  if (assets) {
    if (TAssetPtr cached = assets->Find(key)) {
      // A cached asset of another kind under the key is not returned; a new sound is made and
      // registered under that key instead.
      if (cached->IsKindOf(ClassId())) return std::static_pointer_cast<TSound>(cached);
    }
  }
  auto sound = std::make_shared<TSound>();
  if (assets) assets->Register(key, sound);
  sound->m_data->m_name = str(base.c_str());
  sound->m_data->m_group = group;
  // Sounds not preloaded ask their builder for a stream-only source.
  TSoundDataSourcePtr source = CreateDataSource(sound->m_data->m_name, !preload);
  if (!source) {
    LogPrintf("TSound::Get: No valid sound file found: %s", base.c_str());
    return nullptr;
  }
  sound->m_data->m_source = std::move(source);
  return sound;
}

std::shared_ptr<TSoundInstance> TSound::Play(bool loop) {
  if (!m_data || !m_data->m_source) {
    LogPrintf("Play of uninitialized sound");
    return nullptr;
  }
  TSoundManager* manager = TSoundManager::Instance();
  if (!manager) {
    LogPrintf("No Sound Manager");
    return nullptr;
  }
  TSoundManagerLock lock;
  TSoundDataSource& source = *m_data->m_source;
  auto stream =
      TSoundStream::Create(manager, std::make_unique<TStreamSpooler>(m_data->m_source), loop, m_data->m_group, m_data);
  auto instance = std::make_shared<TSoundInstance>();
  instance->m_stream = stream.get();
  instance->m_sound = std::static_pointer_cast<TSound>(shared_from_this());
  // The set holds the instance and the instance holds the sound; this cycle lasts until
  // StreamNotify erases the instance.
  m_data->m_instances.insert(instance);
  stream->SetInstance(instance);
  stream->CreateBuffer(source.GetSampleRate(), source.GetChannels(), 16, kStreamBufferSeconds);
  // A non-looping sound shorter than the stream's buffer plays once: for example 1.5 s against a 2
  // s buffer.
  bool once = !loop && source.GetLength() < stream->GetBufferSeconds();
  stream->Play(once);
  return instance;
}

float TSound::GetLength() { return m_data && m_data->m_source ? m_data->m_source->GetLength() : 0.0f; }

size_t TSound::GetInstanceCount() {
  TSoundManagerLock lock;
  return m_data->m_instances.size();
}

bool TSound::RemoveInstance(const std::shared_ptr<TSoundInstance>& instance) {
  if (!instance) return false;
  TSoundManagerLock lock;
  // The argument may be a reference to the set's own element, so this extra reference keeps the
  // instance alive through the erase.
  std::shared_ptr<TSoundInstance> keep = instance;
  m_data->m_instances.erase(instance);
  TSoundStream* stream = instance->m_stream;
  // The stream is stopped only while it still plays this sound's data; after a queued sound takes
  // over, the stream belongs to that sound.
  if (stream && stream->GetSoundData() == m_data) stream->Stop(false);
  return true;
}

void TSound::StopAllInstances() {
  TSoundManagerLock lock;
  // A stopping stream may notify and change the set: walk a copy.
  std::vector<std::shared_ptr<TSoundInstance>> instances(m_data->m_instances.begin(), m_data->m_instances.end());
  for (const std::shared_ptr<TSoundInstance>& instance : instances) RemoveInstance(instance);
}

void TSound::SetCallBack(const std::shared_ptr<TSoundInstance>& instance, TSoundCallBack* callback,
                         const std::shared_ptr<TSound>& next) {
  if (!instance) return;
  TSoundManagerLock lock;
  if (next) {
    // A follow-on needs a source and a live stream. If the stream refuses to queue it, the
    // instance is left as it was.
    if (!next->m_data->m_source || !instance->m_stream) return;
    auto spooler = std::make_unique<TStreamSpooler>(next->m_data->m_source);
    if (!instance->m_stream->QueueNext(next->m_data, std::move(spooler))) return;
    instance->m_next = next;
    if (callback) callback->m_instances.insert(instance);
    instance->m_callback = callback;
    return;
  }
  if (callback) {
    callback->m_instances.insert(instance);
    // Without a follow-on, the instance is pointed back at this sound and any queued sound is
    // dropped.
    instance->m_sound = std::static_pointer_cast<TSound>(shared_from_this());
    instance->m_callback = callback;
    instance->m_next.reset();
    return;
  }
  // Both empty: the instance is detached from its callback and its queue.
  if (instance->m_callback) instance->m_callback->m_instances.erase(instance);
  instance->m_callback = nullptr;
  instance->m_next.reset();
}

TSoundStream* TSoundInstance::GetStream() const {
  TSoundManagerLock lock;
  return m_stream;
}

std::shared_ptr<TSound> TSoundInstance::GetSound() const {
  TSoundManagerLock lock;
  return m_sound;
}

std::shared_ptr<TSound> TSoundInstance::GetNext() const {
  TSoundManagerLock lock;
  return m_next;
}

void TSoundInstance::SetCallBack(TSoundCallBack* callback, const std::shared_ptr<TSound>& next) {
  TSoundManagerLock lock;
  if (std::shared_ptr<TSound> sound = m_sound) sound->SetCallBack(shared_from_this(), callback, next);
}

void TSoundData::StreamNotify(TSoundStream& stream) {
  TSoundManagerLock lock;
  // A notice for the sound a follow-on took over from leaves the instance playing on with its
  // callback; the stream's end detaches the callback so it fires once per sound and no more.
  bool tookOver = stream.ClearPreviousSound(this);
  // Holds the owning sound while callbacks run, since erasing the instance below may drop the last
  // other reference to it.
  TAssetPtr keepSound = m_owner ? m_owner->weak_from_this().lock() : nullptr;
  TSoundManager* manager = TSoundManager::Instance();
  // While shutting down, the bookkeeping below still runs but OnComplete is not called.
  bool shuttingDown = !manager || manager->IsShuttingDown();
  std::shared_ptr<TSoundInstance> instance = stream.GetInstance();
  if (!instance) return;
  // After a take-over the queued sound (if one was queued since) still belongs to the stream.
  std::shared_ptr<TSound> next = instance->m_next;
  if (!tookOver) instance->m_next.reset();
  if (TSoundCallBack* callback = instance->m_callback) {
    if (!tookOver) {
      callback->m_instances.erase(instance);
      instance->m_callback = nullptr;
    }
    if (!shuttingDown) callback->OnComplete(instance, next);
  }
  // This sound is over for the instance either way; keeping it here because a queued sound
  // never got to play would keep the sound and the instance alive through each other.
  m_instances.erase(instance);
}

TSoundCallBack::~TSoundCallBack() {
  TSoundManagerLock lock;
  // Walks a copy and clears only instances that still point at this callback; an instance since
  // moved to another callback is left alone.
  auto instances = m_instances;
  for (const std::weak_ptr<TSoundInstance>& weak : instances) {
    if (std::shared_ptr<TSoundInstance> instance = weak.lock()) {
      if (instance->m_callback == this) {
        instance->m_callback = nullptr;
        instance->m_next.reset();
      }
    }
  }
  m_instances.clear();
}
