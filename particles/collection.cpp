/*
 * Threads a fixed number of blocks over one flat float array onto two doubly linked index lists,
 * live and free. Reset rebuilds both lists. TakeFree and Release move one block between the lists
 * through Unlink and keep the live count.
 */
#include "particles/collection.h"

TParticleCollection::~TParticleCollection() {
  if (m_ownsStorage) delete[] m_storage;
}

void TParticleCollection::Reset(int32_t n, int32_t strideFloats, float* storage) {
  // Storage is deleted only when owned, so a caller's array is never freed here.
  if (m_ownsStorage) delete[] m_storage;
  m_storage = nullptr;
  m_ownsStorage = false;
  if (n < 0) n = 0;
  if (strideFloats < 0) strideFloats = 0;
  m_blockCount = n;
  m_strideFloats = strideFloats;
  if (storage != nullptr) {
    m_storage = storage;
  } else if (n > 0) {
    // Zero-filled, with one float beyond n times stride. With n of 0 and no storage, the pointer
    // stays null.
    m_storage = new float[size_t(n) * size_t(strideFloats) + 1]();
    m_ownsStorage = true;
  }
  m_next.assign(size_t(n), kNone);
  m_prev.assign(size_t(n), kNone);
  m_liveHead = m_liveTail = kNone;
  m_freeHead = n > 0 ? 0 : kNone;
  m_freeTail = n > 0 ? n - 1 : kNone;
  for (int32_t i = 0; i < n; ++i) {
    m_next[size_t(i)] = i + 1 < n ? i + 1 : kNone;
    // For block 0 this gives -1, which is kNone.
    m_prev[size_t(i)] = i - 1;
  }
  m_liveCount = 0;
}

// The removed block's own links are left stale; both callers overwrite them.
void TParticleCollection::Unlink(int32_t index, int32_t& head, int32_t& tail) {
  int32_t prev = m_prev[size_t(index)], next = m_next[size_t(index)];
  if (prev != kNone)
    m_next[size_t(prev)] = next;
  else
    head = next;
  if (next != kNone)
    m_prev[size_t(next)] = prev;
  else
    tail = prev;
}

int32_t TParticleCollection::TakeFree() {
  int32_t index = m_freeHead;
  if (index == kNone) return kNone;
  Unlink(index, m_freeHead, m_freeTail);
  m_prev[size_t(index)] = kNone;
  m_next[size_t(index)] = m_liveHead;
  if (m_liveHead != kNone)
    m_prev[size_t(m_liveHead)] = index;
  else
    m_liveTail = index;
  m_liveHead = index;
  ++m_liveCount;
  return index;
}

void TParticleCollection::Release(int32_t index) {
  Unlink(index, m_liveHead, m_liveTail);
  m_next[size_t(index)] = kNone;
  // The block joins the tail: with free list 2, 3, releasing 5 gives 2, 3, 5.
  m_prev[size_t(index)] = m_freeTail;
  if (m_freeTail != kNone)
    m_next[size_t(m_freeTail)] = index;
  else
    m_freeHead = index;
  m_freeTail = index;
  --m_liveCount;
}
