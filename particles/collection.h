// A particle system's blocks: a live list (newest first) and a free list, as index links over
// one block storage, so creating and expiring particles never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TParticleCollection {
 public:
  static constexpr int32_t kNone = -1;

  TParticleCollection() = default;
  virtual ~TParticleCollection();
  TParticleCollection(const TParticleCollection&) = delete;
  TParticleCollection& operator=(const TParticleCollection&) = delete;

  // Drops the old storage unless it was the caller's; with null storage, n x stride floats are
  // allocated (and owned). All n blocks go on the free list in address order.
  void Reset(int32_t n, int32_t strideFloats, float* storage);

  int32_t GetLiveCount() const { return m_liveCount; }
  int32_t GetBlockCount() const { return m_blockCount; }
  int32_t GetStrideFloats() const { return m_strideFloats; }
  float* Block(int32_t index) const { return m_storage + int64_t(index) * m_strideFloats; }

  // Walks: first, then Next until kNone.
  int32_t FirstLive() const { return m_liveHead; }
  int32_t FirstFree() const { return m_freeHead; }
  int32_t Next(int32_t index) const { return m_next[size_t(index)]; }
  // The links Next reads, for walks that must not reload them at every step.
  const int32_t* NextLinks() const { return m_next.data(); }

  // Takes the first free block and puts it at the front of the live list; kNone when none is free.
  int32_t TakeFree();
  // Moves a live block to the end of the free list.
  void Release(int32_t index);

 private:
  void Unlink(int32_t index, int32_t& head, int32_t& tail);

  float* m_storage = nullptr;
  bool m_ownsStorage = false;
  int32_t m_blockCount = 0;
  int32_t m_strideFloats = 0;
  std::vector<int32_t> m_next, m_prev;
  int32_t m_liveHead = kNone, m_liveTail = kNone;
  int32_t m_freeHead = kNone, m_freeTail = kNone;
  int32_t m_liveCount = 0;
};
