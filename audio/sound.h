// Sounds (assets with a name, a volume group and a data source), the instances that play
// them, and the completion callbacks that the main thread fires when a sound of an instance
// has played out.
#pragma once

#include "audio/datasource.h"
#include "core/str.h"
#include "render/asset.h"

#include <memory>
#include <set>

class TSound;
class TSoundInstance;
class TSoundStream;
class TSoundCallBack;

class TStreamNotify {
 public:
  virtual ~TStreamNotify() = default;
  virtual void StreamNotify(TSoundStream& stream) = 0;
};

// Shared by a sound and its streams: the playing instances and the source.
class TSoundData final : public TStreamNotify {
 public:
  void StreamNotify(TSoundStream& stream) override;

  std::set<std::shared_ptr<TSoundInstance>> m_instances;
  TSoundDataSourcePtr m_source;
  int32_t m_group = 0;
  str m_name;
  TSound* m_owner = nullptr;
};

class TSound final : public TAsset {
 public:
  static TClassToken ClassId();
  // "name?group=3" plays in group 3; the sound is cached under "name;preload;group".
  static std::shared_ptr<TSound> Get(const str& name, bool preload, int defaultGroup);

  TSound();
  ~TSound() override;

  const char* GetClassName() const override { return "TSound"; }
  bool IsKindOf(TClassToken token) const override { return token == ClassId() || TAsset::IsKindOf(token); }

  std::shared_ptr<TSoundInstance> Play(bool loop);
  float GetLength();
  bool RemoveInstance(const std::shared_ptr<TSoundInstance>& instance);
  void StopAllInstances();
  void SetCallBack(const std::shared_ptr<TSoundInstance>& instance, TSoundCallBack* callback,
                   const std::shared_ptr<TSound>& next);

  const std::shared_ptr<TSoundData>& GetData() const { return m_data; }
  int GetGroup() const { return m_data->m_group; }
  const str& GetName() const { return m_data->m_name; }
  size_t GetInstanceCount();

 private:
  std::shared_ptr<TSoundData> m_data;
};

class TSoundInstance final : public std::enable_shared_from_this<TSoundInstance> {
 public:
  // Attaches a completion callback and optionally queues the next sound; both empty detach.
  void SetCallBack(TSoundCallBack* callback, const std::shared_ptr<TSound>& next);

  // The worker moves a queued sound into place during a refill: these read under the sound lock.
  TSoundStream* GetStream() const;
  std::shared_ptr<TSound> GetSound() const;
  std::shared_ptr<TSound> GetNext() const;
  TSoundCallBack* GetCallBack() const { return m_callback; }

 private:
  friend class TSound;
  friend class TSoundData;
  friend class TSoundStream;
  friend class TSoundCallBack;

  TSoundStream* m_stream = nullptr;
  std::shared_ptr<TSound> m_sound;
  std::shared_ptr<TSound> m_next;
  TSoundCallBack* m_callback = nullptr;
};

class TSoundCallBack {
 public:
  TSoundCallBack() = default;
  // Detaches from every instance first, so no instance calls a dead callback.
  virtual ~TSoundCallBack();
  TSoundCallBack(const TSoundCallBack&) = delete;
  TSoundCallBack& operator=(const TSoundCallBack&) = delete;

  virtual void OnComplete(const std::shared_ptr<TSoundInstance>& instance, const std::shared_ptr<TSound>& next) = 0;

 private:
  friend class TSound;
  friend class TSoundData;
  std::set<std::weak_ptr<TSoundInstance>, std::owner_less<std::weak_ptr<TSoundInstance>>> m_instances;
};
