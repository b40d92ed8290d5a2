/*
 * Emulates a display card in software. A Display hands out Surface objects whose pixels live in
 * plain byte vectors, and a blit or flip onto a primary surface sends the picture to the host
 * window through PresentFrame. Each device call first goes through CheckFault. It counts the call
 * per thread and, when a test has armed a fault for that call, answers with that fault's code
 * instead. Card-wide state (configuration, armed faults, video memory in use, live displays) sits
 * behind one mutex, while each display keeps its surfaces in its own list behind its own mutex.
 * The format helpers convert stored pixels to and from 32-bit ARGB, and the texture pair at the
 * end sizes textures to the card and fills their mip chains.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/softdeviceimpl.h"

namespace platform::dx {

// ---- result names ----

const char* ResultName(Result result) {
  // Named codes return a literal; any other value falls through to the formatted text below.
  switch (result) {
    case Result::Ok: return "DD_OK";
    case Result::Fail: return "DDERR_GENERIC";
    case Result::InvalidParams: return "DDERR_INVALIDPARAMS";
    case Result::OutOfMemory: return "DDERR_OUTOFMEMORY";
    case Result::Unsupported: return "DDERR_UNSUPPORTED";
    case Result::CurrentlyNotAvail: return "DDERR_CURRENTLYNOTAVAIL";
    case Result::NoExclusiveMode: return "DDERR_NOEXCLUSIVEMODE";
    case Result::OutOfVideoMemory: return "DDERR_OUTOFVIDEOMEMORY";
    case Result::SurfaceLost: return "DDERR_SURFACELOST";
    case Result::SurfaceBusy: return "DDERR_SURFACEBUSY";
    case Result::NotLocked: return "DDERR_NOTLOCKED";
    case Result::WasStillDrawing: return "DDERR_WASSTILLDRAWING";
    case Result::ExclusiveModeAlreadySet: return "DDERR_EXCLUSIVEMODEALREADYSET";
    case Result::WrongMode: return "DDERR_WRONGMODE";
    case Result::UnsupportedMode: return "DDERR_UNSUPPORTEDMODE";
    case Result::InvalidPixelFormat: return "DDERR_INVALIDPIXELFORMAT";
    case Result::SceneInScene: return "D3DERR_SCENE_IN_SCENE";
    case Result::SceneNotInScene: return "D3DERR_SCENE_NOT_IN_SCENE";
    case Result::SceneEndFailed: return "D3DERR_SCENE_END_FAILED";
    default: break;
  }
  // Codes without a name print as their number; a small ring keeps recent texts valid.
  static thread_local char texts[4][16];
  static thread_local int next = 0;
  // The ring has four slots per thread, so a returned text stays valid until four more unnamed
  // codes are formatted on the same thread: the fifth call reuses the first slot. "0x", eight hex
  // digits and the terminator fit in 16 bytes.
  char* text = texts[next++ & 3];
  snprintf(text, sizeof texts[0], "0x%08X", uint32_t(result));
  return text;
}

// ---- the card and its faults ----

namespace {

// An armed fault: `code` is returned `times` times once `skip` calls have first gone through. A
// negative count never runs out, and a count of 0 means nothing is armed.
struct Fault {
  Result code = Result::Ok;
  int times = 0;
  int skip = 0;
};

// Card-wide state behind `mutex`. `faults` is indexed by Call, `videoUsed` is the sum of live
// video-memory surfaces' bytes, and `displays` lists each live Display's state so LoseAllSurfaces
// can reach its surfaces.
struct CardState {
  std::mutex mutex;
  CardConfig config;
  Fault faults[size_t(Call::Count)];
  uint64_t videoUsed = 0;
  std::vector<DisplayState*> displays;
};

CardState& State() {
  static CardState state;
  return state;
}

// Every device call passes through CheckFault, thousands a frame, so its common case (no fault
// armed for the call) counts and goes ahead without the lock. Constant-initialised: no guard on
// the way in, and ready before any static constructor could make a call.
struct CallTable {
  std::atomic<bool> armed[size_t(Call::Count)];  // faults[call] may still answer
};
// Stored with release under the card mutex by InjectFault, ClearFaults, ResetCard and ArmedFault;
// loaded with acquire in CheckFault.
constinit CallTable g_calls;

// Each thread counts its own calls in a block only it writes, so counting is a plain add with no
// locked instruction and no cache line shared with another thread's counts. CallCount adds the
// blocks up; ResetCard notes the sums as the new zero instead of writing blocks other threads own.
struct alignas(64) ThreadCalls {
  std::atomic<uint32_t> counts[size_t(Call::Count)] = {};
};

// Guarded by its own mutex. `live` holds the block of each running thread that has counted at
// least one call.
struct CallRegistry {
  std::mutex mutex;
  std::vector<ThreadCalls*> live;
  uint32_t retired[size_t(Call::Count)] = {};  // calls of threads that have ended
  uint32_t zero[size_t(Call::Count)] = {};     // the sums at the last ResetCard
  uint32_t Sum(size_t call) const;
};

// Calls a thread makes after its own block has gone (from later thread-exit code): shared, so
// counted with a locked add.
constinit ThreadCalls g_lateCalls;

// Totals calls so far from retired threads, late calls and each live block. The relaxed loads may
// miss increments still in flight on running threads.
uint32_t CallRegistry::Sum(size_t call) const {
  uint32_t sum = retired[call] + g_lateCalls.counts[call].load(std::memory_order_relaxed);
  for (const ThreadCalls* t : live) sum += t->counts[call].load(std::memory_order_relaxed);
  return sum;  // wraps like the counters themselves
}

CallRegistry& Calls() {
  // Never destroyed: threads may still end (and hand in their counts) during static destruction.
  static auto* registry = new CallRegistry;
  return *registry;
}

// Null until the thread's first counted call. After that it points at the thread's own block, and
// once the owner is destroyed, at the shared late block.
constinit thread_local ThreadCalls* t_calls = nullptr;

// Owns the calling thread's block; its end folds the counts into the retired ones.
struct ThreadCallsOwner {
  ThreadCalls block;
  // Construction happens on the thread's first counted call, through JoinCalls, and registers the
  // block as live.
  ThreadCallsOwner() {
    CallRegistry& r = Calls();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.push_back(&block);
  }
  // Runs at thread exit. It adds the block's counts to the retired sums before removing the block,
  // so CallCount keeps a finished thread's calls. t_calls then points at the shared block for any
  // counting this thread still does.
  ~ThreadCallsOwner() {
    CallRegistry& r = Calls();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t c = 0; c < size_t(Call::Count); ++c) r.retired[c] += block.counts[c].load(std::memory_order_relaxed);
    r.live.erase(std::find(r.live.begin(), r.live.end(), &block));
    t_calls = &g_lateCalls;
  }
};

// Slow path, taken once per thread: constructing the thread_local owner registers its block. It is
// kept out of line from CountCall.
[[gnu::noinline]] ThreadCalls* JoinCalls() {
  thread_local ThreadCallsOwner owner;
  t_calls = &owner.block;
  return t_calls;
}

// Only the owning thread writes its block, so a relaxed load followed by a store increments
// without a locked instruction. The shared late block can have several writers and needs
// fetch_add.
void CountCall(Call call) {
  ThreadCalls* t = t_calls;
  if (!t) t = JoinCalls();
  std::atomic<uint32_t>& c = t->counts[size_t(call)];
  if (t == &g_lateCalls) {
    c.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Zero fails the first test. 64 passes; 96 fails because 96 & 95 is 64.
bool IsPowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }
// Smallest power of two at or above v, stopping at 2^31. For example, 600 gives 1024, 0 and 1 give
// 1, and anything above 2^31 gives 2^31 instead of overflowing.
uint32_t NextPowerOfTwo(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

}  // namespace

// Returns the configuration itself, without taking the card mutex; callers read and edit it in
// place.
CardConfig& Card() { return State().config; }

// Puts back the default configuration and disarms every fault. It then records the current call
// sums as the new zero so CallCount starts over. Locks the card mutex first and the registry mutex
// second.
void ResetCard() {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.config = CardConfig{};
  for (auto& f : s.faults) f = Fault{};
  for (auto& a : g_calls.armed) a.store(false, std::memory_order_release);
  CallRegistry& r = Calls();
  std::lock_guard<std::mutex> calls(r.mutex);
  for (size_t c = 0; c < size_t(Call::Count); ++c) r.zero[c] = r.Sum(c);
}

// Replaces the call's fault: times 0 disarms it, any other count arms it. ArmedFault rechecks the
// count under the lock, so a stale flag only costs a trip through the slow path.
void InjectFault(Call call, Result code, int times, int skip) {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults[size_t(call)] = Fault{code, times, skip};
  g_calls.armed[size_t(call)].store(times != 0, std::memory_order_release);
}

void ClearFaults() {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& f : s.faults) f = Fault{};
  for (auto& a : g_calls.armed) a.store(false, std::memory_order_release);
}

// Calls since the last ResetCard. Unsigned subtraction stays right across wrap: a zero of
// 4294967290 and a sum wrapped round to 3 give 9.
uint32_t CallCount(Call call) {
  CallRegistry& r = Calls();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.Sum(size_t(call)) - r.zero[size_t(call)];
}

namespace {
// Out of line so the common path above stays a count and a test.
[[gnu::noinline]] Result ArmedFault(Call call) {
  // Example: InjectFault(call, code, 2, 1) lets the first call through, fails the next two with
  // code, then clears the armed flag. With times -1, every call after the skipped ones fails.
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Fault& f = s.faults[size_t(call)];
  // A flag seen set just before another thread disarmed the fault lands here and goes through.
  if (f.times == 0) return Result::Ok;
  if (f.skip > 0) {
    --f.skip;
    return Result::Ok;
  }
  if (f.times > 0 && --f.times == 0) g_calls.armed[size_t(call)].store(false, std::memory_order_release);
  return f.code;
}
}  // namespace

// Every call is counted, whether or not it is faulted. The acquire load pairs with the release
// stores that arm and disarm faults.
Result CheckFault(Call call) {
  CountCall(call);
  if (!g_calls.armed[size_t(call)].load(std::memory_order_acquire)) return Result::Ok;
  return ArmedFault(call);
}

// Marks every surface of every live display lost, locking the card mutex and then each display's
// mutex in turn. Lost surfaces answer SurfaceLost to most calls until restored.
void LoseAllSurfaces() {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (DisplayState* display : s.displays) {
    std::lock_guard<std::mutex> surfaces(display->mutex);
    for (Surface::Impl* surface : display->surfaces) surface->lost = true;
  }
}

namespace {

// Refuses any request that would go past the configured total. The sum is 64-bit, so large byte
// counts cannot wrap it.
bool TakeVideoMemory(uint32_t bytes) {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.videoUsed + bytes > s.config.videoMemory) return false;
  s.videoUsed += bytes;
  return true;
}

// Clamped, so giving back more than is in use leaves zero instead of wrapping.
void GiveVideoMemory(uint32_t bytes) {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.videoUsed -= std::min<uint64_t>(bytes, s.videoUsed);
}

// Returns the configured list when it has any modes. Otherwise it returns eight defaults: four
// sizes at 16 bits, then the same four at 32 bits, all at the card's monitor frequency.
std::vector<DisplayMode> Modes() {
  const CardConfig& card = Card();
  if (!card.modes.empty()) return card.modes;
  std::vector<DisplayMode> modes;
  for (uint32_t bits : {16u, 32u})
    for (auto [w, h] : {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}, {1280u, 1024u}})
      modes.push_back({w, h, bits, card.monitorFrequency});
  return modes;
}

// Display depth to format; 24 bits, or any other unlisted depth, gives Unknown.
Format DisplayFormat(uint32_t bits) {
  switch (bits) {
    case 32: return Format::X8R8G8B8;
    case 16: return Format::R5G6B5;
    case 15: return Format::X1R5G5B5;
    default: return Format::Unknown;
  }
}

}  // namespace

// ---- formats ----

PixelFormat DescribeFormat(Format format) {
  // Channel masks per format; any other format, Unknown included, gives an empty description.
  switch (format) {
    case Format::A8R8G8B8: return {kPfRgb | kPfAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    case Format::X8R8G8B8: return {kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    case Format::R5G6B5: return {kPfRgb, 16, 0xF800, 0x07E0, 0x001F, 0};
    case Format::X1R5G5B5: return {kPfRgb, 16, 0x7C00, 0x03E0, 0x001F, 0};
    case Format::A4R4G4B4: return {kPfRgb | kPfAlphaPixels, 16, 0x0F00, 0x00F0, 0x000F, 0xF000};
    case Format::Z16: return {kPfZBuffer, 16, 0, 0, 0, 0};
    case Format::Z32: return {kPfZBuffer, 32, 0, 0, 0, 0};
    default: return {};
  }
}

// Reverse of DescribeFormat, taking the first match in the listed order. RGB and z-buffer flags,
// bit count and masks must agree. The alpha mask counts only when the request sets kPfAlphaPixels,
// so a 32-bit request without that flag misses A8R8G8B8 and matches X8R8G8B8.
Format FormatOf(const PixelFormat& pf) {
  for (Format f : {Format::A8R8G8B8, Format::X8R8G8B8, Format::R5G6B5, Format::X1R5G5B5, Format::A4R4G4B4, Format::Z16,
                   Format::Z32}) {
    PixelFormat d = DescribeFormat(f);
    if ((d.flags & (kPfZBuffer | kPfRgb)) == (pf.flags & (kPfZBuffer | kPfRgb)) && d.bitCount == pf.bitCount &&
        d.redMask == pf.redMask && d.greenMask == pf.greenMask && d.blueMask == pf.blueMask &&
        d.alphaMask == (pf.flags & kPfAlphaPixels ? pf.alphaMask : 0))
      return f;
  }
  return Format::Unknown;
}

// Bytes per stored pixel; 0 for any format without colour or depth storage here.
int BytesPerPixel(Format format) {
  switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::Z32: return 4;
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A4R4G4B4:
    case Format::Z16: return 2;
    default: return 0;
  }
}

// Reads one stored pixel as ARGB. 5- and 6-bit channels widen by repeating their top bits, so full
// scale stays full: red 31 gives 248 | 7 = 255, and green 63 gives 252 | 3 = 255. 4-bit channels
// are multiplied by 17 for the same effect (15 * 17 = 255). Formats without alpha read as opaque.
uint32_t ReadArgb(Format format, const uint8_t* p) {
  switch (format) {
    case Format::A8R8G8B8: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case Format::X8R8G8B8: {
      uint32_t v;
      memcpy(&v, p, 4);
      return v | 0xFF000000u;
    }
    case Format::R5G6B5: {
      uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
      return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    case Format::X1R5G5B5: {
      uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
    }
    case Format::A4R4G4B4: {
      uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      uint32_t a = v >> 12, r = (v >> 8) & 15, g = (v >> 4) & 15, b = v & 15;
      return (a * 17) << 24 | (r * 17) << 16 | (g * 17) << 8 | b * 17;
    }
    default: return 0;
  }
}

// Converts ARGB to stored bits by dropping the low bits of each channel, and sets the X1R5G5B5 top
// bit. Example, R5G6B5: 0xFFFF8040 gives 31<<11 | 32<<5 | 8 = 0xFC08.
uint32_t PackArgb(Format format, uint32_t c) {
  uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8: return c;
    case Format::R5G6B5: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case Format::X1R5G5B5: return 0x8000u | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case Format::A4R4G4B4: return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
    default: return 0;
  }
}

// 16-bit values are written low byte first, the order ReadArgb reads them back in.
void WriteRaw(Format format, uint8_t* p, uint32_t raw) {
  if (BytesPerPixel(format) == 4) {
    memcpy(p, &raw, 4);
  } else {
    p[0] = uint8_t(raw);
    p[1] = uint8_t(raw >> 8);
  }
}

// ---- surfaces ----

Surface::Surface(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
  // Sets the back pointer, then registers the Impl in its display's list under the display mutex,
  // so display-wide loss and restore reach it.
  m_impl->owner = this;
  std::lock_guard<std::mutex> lock(m_impl->display->mutex);
  m_impl->display->surfaces.push_back(m_impl.get());
}

// Leaves the display's list before giving back video memory. videoBytes is 0 for system-memory
// surfaces, so those give nothing back.
Surface::~Surface() {
  {
    std::lock_guard<std::mutex> lock(m_impl->display->mutex);
    auto& list = m_impl->display->surfaces;
    list.erase(std::remove(list.begin(), list.end(), m_impl.get()), list.end());
  }
  GiveVideoMemory(m_impl->videoBytes);
}

// Contents after a loss: zeroed pixels, and the same depth of 1.0 that a new z-buffer starts with.
void Surface::Impl::ClearContents() {
  std::fill(pixels.begin(), pixels.end(), uint8_t(0));
  std::fill(depth.begin(), depth.end(), 1.0f);
}

// Only a primary with pixels reaches the window. 32-bit formats go out as stored, with the pitch
// given in pixels. Other formats are first widened into a packed ARGB frame whose pitch is its
// width.
void Surface::Impl::Present() {
  if (!primary || pixels.empty()) return;
  Host& host = GetHost();
  if (format == Format::X8R8G8B8 || format == Format::A8R8G8B8) {
    host.PresentFrame(reinterpret_cast<const uint32_t*>(pixels.data()), Width(), Height(), desc.pitch / 4);
    return;
  }
  std::vector<uint32_t> frame(size_t(Width()) * size_t(Height()));
  for (int32_t y = 0; y < Height(); ++y)
    for (int32_t x = 0; x < Width(); ++x) frame[size_t(y) * Width() + x] = ReadArgb(format, Row(y) + x * 2);
  host.PresentFrame(frame.data(), Width(), Height(), Width());
}

Result Surface::GetSurfaceDesc(SurfaceDesc& out) const {
  if (Result r = CheckFault(Call::GetSurfaceDesc); Failed(r)) return r;
  out = m_impl->desc;
  return Result::Ok;
}

namespace {

bool ClipRect(const Rect* in, int32_t width, int32_t height, Rect& out) {
  out = in ? *in : Rect{0, 0, width, height};
  return out.left >= 0 && out.top >= 0 && out.right <= width && out.bottom <= height && out.left <= out.right &&
         out.top <= out.bottom;
}

}  // namespace

// One lock at a time. `bits` points at the rect's top-left pixel, and the pitch is the whole
// surface's, so the caller steps rows by pitch. Z-buffers hold no pixels and answer Unsupported.
Result Surface::Lock(const Rect* rect, LockedRect& out) {
  if (Result r = CheckFault(Call::Lock); Failed(r)) return r;
  Impl& s = *m_impl;
  if (s.lost) return Result::SurfaceLost;
  if (s.pixels.empty()) return Result::Unsupported;
  if (s.locked) return Result::SurfaceBusy;
  Rect r;
  if (!ClipRect(rect, s.Width(), s.Height(), r)) return Result::InvalidParams;
  s.locked = true;
  out.bits = s.Row(r.top) + r.left * BytesPerPixel(s.format);
  out.pitch = s.desc.pitch;
  return Result::Ok;
}

// Skips the lost check, so a surface lost while locked can still be unlocked.
Result Surface::Unlock() {
  if (Result r = CheckFault(Call::Unlock); Failed(r)) return r;
  if (!m_impl->locked) return Result::NotLocked;
  m_impl->locked = false;
  return Result::Ok;
}

// Either fills dest with fx->fillColor or copies from src. Both surfaces must be unlocked, not
// lost and of equal bytes per pixel, and a write to a primary is shown at once.
Result Surface::Blt(const Rect* dest, Surface* src, const Rect* srcRect, uint32_t flags, const BltFx* fx) {
  if (Result r = CheckFault(Call::Blt); Failed(r)) return r;
  Impl& d = *m_impl;
  if (d.lost) return Result::SurfaceLost;
  if (d.pixels.empty()) return Result::Unsupported;
  if (d.locked) return Result::SurfaceBusy;
  Rect dr;
  if (!ClipRect(dest, d.Width(), d.Height(), dr)) return Result::InvalidParams;
  int bpp = BytesPerPixel(d.format);
  if (flags & kBltColorFill) {
    if (!fx) return Result::InvalidParams;
    // 32-bit surfaces fill whole words. 16-bit ones write the low 16 bits of fillColor, low byte
    // first.
    if (bpp == 4) {
      // Whole rows of one 32-bit value (every new texture is cleared so).
      for (int32_t y = dr.top; y < dr.bottom; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(d.Row(y)) + dr.left;
        std::fill(row, row + dr.Width(), fx->fillColor);
      }
    } else {
      for (int32_t y = dr.top; y < dr.bottom; ++y)
        for (int32_t x = dr.left; x < dr.right; ++x) WriteRaw(d.format, d.Row(y) + x * bpp, fx->fillColor);
    }
  } else {
    if (!src) return Result::InvalidParams;
    Impl& s = *src->m_impl;
    if (s.lost) return Result::SurfaceLost;
    if (s.locked) return Result::SurfaceBusy;
    if (BytesPerPixel(s.format) != bpp || s.pixels.empty()) return Result::InvalidPixelFormat;
    Rect sr;
    if (!ClipRect(srcRect, s.Width(), s.Height(), sr)) return Result::InvalidParams;
    // Empty rects succeed as a no-op, and nothing is presented.
    if (dr.Width() <= 0 || dr.Height() <= 0 || sr.Width() <= 0 || sr.Height() <= 0) return Result::Ok;
    if (dr.Width() == sr.Width() && dr.Height() == sr.Height() && dr.left == 0 && sr.left == 0 &&
        dr.Width() * bpp == d.desc.pitch && d.desc.pitch == s.desc.pitch) {
      // Whole rows without padding on both sides (a back buffer into the window every frame):
      // one block, which memmove also keeps right when a surface overlaps itself.
      memmove(d.Row(dr.top), s.Row(sr.top), size_t(dr.Height()) * size_t(d.desc.pitch));
    } else if (dr.Width() == sr.Width() && dr.Height() == sr.Height()) {
      // memmove: a surface may be copied onto itself with overlap.
      bool upward = &s == &d && sr.top < dr.top;
      // When a surface copies onto itself with the source above the destination, rows go bottom-up
      // so no source row is overwritten before it is read. Example: rows 0..9 onto rows 5..14
      // start by copying row 9 into row 14.
      for (int32_t i = 0; i < dr.Height(); ++i) {
        int32_t row = upward ? dr.Height() - 1 - i : i;
        memmove(d.Row(dr.top + row) + dr.left * bpp, s.Row(sr.top + row) + sr.left * bpp, size_t(dr.Width()) * bpp);
      }
    } else {
      // Point stretch, sampling each destination pixel's centre.
      std::vector<uint8_t> copy;
      const Impl* from = &s;
      // A self-stretch reads from a snapshot, because writing destination rows would change source
      // rows still to be sampled.
      if (&s == &d) copy = s.pixels;
      for (int32_t y = dr.top; y < dr.bottom; ++y) {
        // Destination row i reads source row (2i + 1) * srcH / (2 * dstH). Halving 4 rows into 2
        // reads rows 1 and 3; doubling 2 rows into 4 reads rows 0, 0, 1, 1.
        int32_t sy = sr.top + int32_t((int64_t(y - dr.top) * 2 + 1) * sr.Height() / (int64_t(dr.Height()) * 2));
        const uint8_t* srow = (copy.empty() ? from->pixels.data() : copy.data()) + size_t(sy) * size_t(s.desc.pitch);
        uint8_t* drow = d.Row(y);
        for (int32_t x = dr.left; x < dr.right; ++x) {
          int32_t sx = sr.left + int32_t((int64_t(x - dr.left) * 2 + 1) * sr.Width() / (int64_t(dr.Width()) * 2));
          memcpy(drow + x * bpp, srow + sx * bpp, bpp);
        }
      }
    }
  }
  if (d.primary) d.Present();
  return Result::Ok;
}

// Copies src's rect, at the same size, with its top-left at (x, y). The destination must hold it
// whole, with no clipping; flags are ignored, so no colour key applies.
Result Surface::BltFast(int32_t x, int32_t y, Surface* src, const Rect* srcRect, uint32_t flags) {
  if (Result r = CheckFault(Call::BltFast); Failed(r)) return r;
  if (!src) return Result::InvalidParams;
  Rect sr = srcRect ? *srcRect : Rect{0, 0, src->m_impl->Width(), src->m_impl->Height()};
  Rect dr{x, y, x + sr.Width(), y + sr.Height()};
  (void)flags;
  // One fault check per call: the inner Blt must not count again.
  Impl& d = *m_impl;
  if (d.lost || src->m_impl->lost) return Result::SurfaceLost;
  if (dr.left < 0 || dr.top < 0 || dr.right > d.Width() || dr.bottom > d.Height()) return Result::InvalidParams;
  if (BytesPerPixel(src->m_impl->format) != BytesPerPixel(d.format)) return Result::InvalidPixelFormat;
  Rect sc;
  if (!ClipRect(&sr, src->m_impl->Width(), src->m_impl->Height(), sc)) return Result::InvalidParams;
  if (d.locked || src->m_impl->locked) return Result::SurfaceBusy;
  int bpp = BytesPerPixel(d.format);
  Impl& s = *src->m_impl;
  // Same bottom-up order as Blt when a surface copies onto itself moving down.
  bool upward = &s == &d && sr.top < dr.top;
  for (int32_t i = 0; i < dr.Height(); ++i) {
    int32_t row = upward ? dr.Height() - 1 - i : i;
    memmove(d.Row(dr.top + row) + dr.left * bpp, s.Row(sr.top + row) + sr.left * bpp, size_t(dr.Width()) * bpp);
  }
  if (d.primary) d.Present();
  return Result::Ok;
}

// Swaps pixel storage between the primary and its back buffer, so after a flip the back buffer
// holds the picture that was on screen, then shows the new front. Only a primary with a back
// buffer can flip.
Result Surface::Flip(uint32_t) {
  if (Result r = CheckFault(Call::Flip); Failed(r)) return r;
  Impl& s = *m_impl;
  if (!s.primary || !s.backBuffer) return Result::InvalidParams;
  Impl& b = *s.backBuffer->m_impl;
  if (s.lost || b.lost) return Result::SurfaceLost;
  if (s.locked || b.locked) return Result::SurfaceBusy;
  s.pixels.swap(b.pixels);
  s.Present();
  return Result::Ok;
}

// GetFlipStatus, GetBltStatus and IsLost each report only whether the surface is lost; blits and
// flips here finish inside their calls.
Result Surface::GetFlipStatus(uint32_t) const {
  if (Result r = CheckFault(Call::GetFlipStatus); Failed(r)) return r;
  return m_impl->lost ? Result::SurfaceLost : Result::Ok;
}

Result Surface::GetBltStatus(uint32_t) const {
  if (Result r = CheckFault(Call::GetBltStatus); Failed(r)) return r;
  return m_impl->lost ? Result::SurfaceLost : Result::Ok;
}

Result Surface::IsLost() const {
  if (Result r = CheckFault(Call::IsLost); Failed(r)) return r;
  return m_impl->lost ? Result::SurfaceLost : Result::Ok;
}

// Clears and un-loses this surface, each level of its mip chain and its back buffer. Contents that
// were not lost are kept.
Result Surface::Restore() {
  if (Result r = CheckFault(Call::Restore); Failed(r)) return r;
  for (Impl* s = m_impl.get(); s; s = s->nextMip ? s->nextMip->m_impl.get() : nullptr) {
    if (s->lost) s->ClearContents();
    s->lost = false;
  }
  if (m_impl->backBuffer) {
    Impl& b = *m_impl->backBuffer->m_impl;
    if (b.lost) b.ClearContents();
    b.lost = false;
  }
  return Result::Ok;
}

// No fault check here. Looks for one kind per call, in this order: back buffer, z-buffer, next mip
// level. Returns Fail when the chosen kind is not attached.
Result Surface::GetAttachedSurface(uint32_t caps, std::shared_ptr<Surface>& out) const {
  out.reset();
  if (caps & kCapsBackBuffer)
    out = m_impl->backBuffer;
  else if (caps & kCapsZBuffer)
    out = m_impl->zbuffer;
  else if (caps & kCapsMipMap)
    out = m_impl->nextMip;
  return out ? Result::Ok : Result::Fail;
}

// Attaches a z-buffer of exactly this surface's width and height, replacing any earlier one.
Result Surface::AddAttachedSurface(const std::shared_ptr<Surface>& zbuffer) {
  if (Result r = CheckFault(Call::AddAttachedSurface); Failed(r)) return r;
  if (!zbuffer || !(zbuffer->m_impl->desc.caps & kCapsZBuffer)) return Result::InvalidParams;
  if (zbuffer->m_impl->desc.width != m_impl->desc.width || zbuffer->m_impl->desc.height != m_impl->desc.height)
    return Result::InvalidParams;
  m_impl->zbuffer = zbuffer;
  return Result::Ok;
}

// A null argument detaches whatever z-buffer is attached; any other surface must be that z-buffer.
Result Surface::DeleteAttachedSurface(Surface* attached) {
  if (m_impl->zbuffer && (!attached || attached == m_impl->zbuffer.get())) {
    m_impl->zbuffer.reset();
    return Result::Ok;
  }
  return Result::InvalidParams;
}

// ---- the display ----

struct Display::Impl {
  // Shared, because surfaces hold this state too, which keeps their list and mutex alive after the
  // Display goes.
  std::shared_ptr<DisplayState> state;
  // Weak, so the display sees when its primary has been released and allows a new one.
  std::weak_ptr<Surface> primary;
};

// Registers the state with the card for LoseAllSurfaces; the destructor takes it off again.
Display::Display() : m_impl(std::make_unique<Impl>()) {
  m_impl->state = std::make_shared<DisplayState>();
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.displays.push_back(m_impl->state.get());
}

Display::~Display() {
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.displays.erase(std::remove(s.displays.begin(), s.displays.end(), m_impl->state.get()), s.displays.end());
}

std::vector<AdapterInfo> Display::EnumAdapters() { return Card().adapters; }

// The adapter index must fall inside the configured adapter list; out is null on any failure.
Result Display::Create(uint32_t adapter, std::shared_ptr<Display>& out) {
  out.reset();
  if (Result r = CheckFault(Call::DirectDrawCreate); Failed(r)) return r;
  if (adapter >= Card().adapters.size()) return Result::InvalidParams;
  out.reset(new Display());
  return Result::Ok;
}

// Exclusive and full screen must be asked for together, and exclusive rules out normal. Leaving
// exclusive mode drops any set display mode, so the desktop mode applies again.
Result Display::SetCooperativeLevel(uint32_t flags) {
  if (Result r = CheckFault(Call::SetCooperativeLevel); Failed(r)) return r;
  bool exclusive = flags & kCoopExclusive, full = flags & kCoopFullScreen;
  if (exclusive != full || (exclusive && (flags & kCoopNormal))) return Result::InvalidParams;
  m_impl->state->cooperativeFlags = flags;
  if (!exclusive) m_impl->state->modeSet = false;
  return Result::Ok;
}

Result Display::TestCooperativeLevel() {
  if (Result r = CheckFault(Call::TestCooperativeLevel); Failed(r)) return r;
  return Result::Ok;
}

// Free memory is the configured total less what is in use, floored at 0.
Result Display::GetCaps(DisplayCaps& out) const {
  if (Result r = CheckFault(Call::GetCaps); Failed(r)) return r;
  CardState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  out.totalVideoMemory = s.config.videoMemory;
  out.freeVideoMemory = uint32_t(s.config.videoMemory - std::min<uint64_t>(s.videoUsed, s.config.videoMemory));
  out.colorKeyCaps = s.config.sourceColorKey ? kColorKeySrcBlt : 0;
  return Result::Ok;
}

Result Display::EnumDisplayModes(std::vector<DisplayMode>& out) const {
  if (Result r = CheckFault(Call::EnumDisplayModes); Failed(r)) return r;
  out = Modes();
  return Result::Ok;
}

// Needs exclusive mode and an exact width, height and depth match among Modes(). The refresh rate
// comes from the mode found.
Result Display::SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitCount) {
  if (Result r = CheckFault(Call::SetDisplayMode); Failed(r)) return r;
  if (!(m_impl->state->cooperativeFlags & kCoopExclusive)) return Result::NoExclusiveMode;
  for (const DisplayMode& m : Modes()) {
    if (m.width == width && m.height == height && m.bitCount == bitCount) {
      m_impl->state->mode = m;
      m_impl->state->modeSet = true;
      return Result::Ok;
    }
  }
  return Result::UnsupportedMode;
}

// No fault check; always succeeds.
Result Display::RestoreDisplayMode() {
  m_impl->state->modeSet = false;
  return Result::Ok;
}

namespace {

// The mode in force, for the display's own use (no fault check).
void DescribeMode(const DisplayState& ds, SurfaceDesc& out) {
  // With no mode set, the desktop answers. Negative sizes become 0, and a desktop depth with no
  // known format gets RGB flags and zero masks, which FormatOf reads as Unknown. Pitch is width
  // times bytes: 800 wide at 16 bits gives 1600.
  out = SurfaceDesc{};
  if (ds.modeSet) {
    out.width = ds.mode.width;
    out.height = ds.mode.height;
    out.pixelFormat = DescribeFormat(DisplayFormat(ds.mode.bitCount));
  } else {
    DesktopMode desktop = GetHost().GetDesktopMode();
    out.width = uint32_t(std::max(0, desktop.width));
    out.height = uint32_t(std::max(0, desktop.height));
    Format f = DisplayFormat(uint32_t(desktop.bitsPerPixel));
    out.pixelFormat =
        f == Format::Unknown ? PixelFormat{kPfRgb, uint32_t(desktop.bitsPerPixel), 0, 0, 0, 0} : DescribeFormat(f);
  }
  out.pitch = int32_t(out.width * out.pixelFormat.bitCount / 8);
}

}  // namespace

Result Display::GetDisplayMode(SurfaceDesc& out) const {
  if (Result r = CheckFault(Call::GetDisplayMode); Failed(r)) return r;
  DescribeMode(*m_impl->state, out);
  return Result::Ok;
}

Result Display::GetMonitorFrequency(uint32_t& hertz) const {
  if (Result r = CheckFault(Call::GetMonitorFrequency); Failed(r)) return r;
  // A set mode reports the card's configured frequency; otherwise the desktop's rate is reported.
  hertz = m_impl->state->modeSet ? Card().monitorFrequency : uint32_t(GetHost().GetDesktopMode().refreshRate);
  return Result::Ok;
}

Result Display::GetDeviceIdentifier(DeviceIdentifier& out) const {
  if (Result r = CheckFault(Call::GetDeviceIdentifier); Failed(r)) return r;
  out = Card().identifier;
  return Result::Ok;
}

// Primary surfaces take the display's format and size; every other kind needs a size from 1 to
// 16384 each way. Fails with NoExclusiveMode while no cooperative level has been set.
Result Display::CreateSurface(const SurfaceDesc& request, std::shared_ptr<Surface>& out) {
  out.reset();
  if (Result r = CheckFault(Call::CreateSurface); Failed(r)) return r;
  DisplayState& ds = *m_impl->state;
  if (ds.cooperativeFlags == 0) return Result::NoExclusiveMode;
  SurfaceDesc modeDesc;
  DescribeMode(ds, modeDesc);
  Format displayFormat = FormatOf(modeDesc.pixelFormat);

  // Builds one surface with an unpadded pitch of w times bytes per pixel. Unless system memory is
  // asked for, it takes video memory first and is marked as video memory. Z-buffers get a depth
  // array at 1.0 and no pixels; the others get zeroed pixels.
  auto make = [&](uint32_t w, uint32_t h, Format f, uint32_t caps, std::shared_ptr<Surface>& made) -> Result {
    auto impl = std::make_unique<Surface::Impl>();
    impl->display = m_impl->state;
    impl->format = f;
    impl->desc.width = w;
    impl->desc.height = h;
    impl->desc.pixelFormat = DescribeFormat(f);
    impl->desc.caps = caps;
    impl->desc.caps2 = request.caps2;
    int bpp = BytesPerPixel(f);
    impl->desc.pitch = int32_t(w) * bpp;
    uint32_t bytes = w * h * uint32_t(bpp);
    if (!(caps & kCapsSystemMemory)) {
      // Nothing has been built yet, so a refusal has nothing to give back.
      if (!TakeVideoMemory(bytes)) return Result::OutOfVideoMemory;
      impl->videoBytes = bytes;
      impl->desc.caps |= kCapsVideoMemory;
    }
    if (caps & kCapsZBuffer)
      impl->depth.assign(size_t(w) * h, 1.0f);
    else
      impl->pixels.assign(size_t(w) * h * size_t(bpp), 0);
    made.reset(new Surface(std::move(impl)));
    return Result::Ok;
  };

  uint32_t caps = request.caps;
  if (caps & kCapsPrimarySurface) {
    if (displayFormat == Format::Unknown) return Result::UnsupportedMode;
    bool flipping = caps & kCapsFlip;
    if (flipping && !(ds.cooperativeFlags & kCoopExclusive)) return Result::NoExclusiveMode;
    if (flipping && request.backBufferCount != 1) return Result::InvalidParams;
    uint32_t w = modeDesc.width, h = modeDesc.height;
    if (!ds.modeSet) {
      // A windowed primary stands for the window's client area: it is what the window shows.
      int32_t ww = 0, wh = 0;
      GetHost().GetWindowSize(ww, wh);
      if (ww > 0 && wh > 0) w = uint32_t(ww), h = uint32_t(wh);
    }
    if (!m_impl->primary.expired()) return Result::Fail;  // one primary per display
    std::shared_ptr<Surface> primary;
    // The primary never carries the back-buffer bit, even when the request sets it.
    if (Result r = make(w, h, displayFormat, caps & ~kCapsBackBuffer, primary); Failed(r)) return r;
    primary->m_impl->primary = true;
    if (flipping) {
      std::shared_ptr<Surface> back;
      // On failure, the primary made above is released as this returns, which gives its video
      // memory back.
      if (Result r = make(w, h, displayFormat, kCapsBackBuffer | kCaps3dDevice | (caps & kCapsSystemMemory), back);
          Failed(r))
        return r;
      primary->m_impl->backBuffer = back;
    }
    m_impl->primary = primary;
    out = primary;
    return Result::Ok;
  }

  if (request.width == 0 || request.height == 0 || request.width > 16384 || request.height > 16384)
    return Result::InvalidParams;
  if (caps & kCapsZBuffer) {
    // Only 16 or 32 bits with the z-buffer flag set are accepted; the format picked on this line
    // is used only once that check passes.
    Format f = request.pixelFormat.bitCount == 32 ? Format::Z32 : Format::Z16;
    if (!(request.pixelFormat.flags & kPfZBuffer) ||
        (request.pixelFormat.bitCount != 16 && request.pixelFormat.bitCount != 32))
      return Result::InvalidPixelFormat;
    return make(request.width, request.height, f, caps, out);
  }
  // A request with no bit count takes the display's format, and a request that describes a z
  // format is refused.
  Format f = request.pixelFormat.bitCount == 0 ? displayFormat : FormatOf(request.pixelFormat);
  if (f == Format::Unknown || f == Format::Z16 || f == Format::Z32) return Result::InvalidPixelFormat;
  if (caps & kCapsTexture) {
    const CardConfig& card = Card();
    // Textures must be a power of two each way, within the card's limits, and square when the card
    // requires it.
    if (!IsPowerOfTwo(request.width) || !IsPowerOfTwo(request.height)) return Result::InvalidParams;
    if (request.width > card.maxTextureWidth || request.height > card.maxTextureHeight) return Result::InvalidParams;
    if (card.squareTexturesOnly && request.width != request.height) return Result::InvalidParams;
  }
  // mipCount includes this surface. 0 is taken as 1, and without kCapsMipMap there is one level
  // whatever was asked.
  uint32_t levels = (caps & kCapsMipMap) ? std::max(1u, request.mipCount) : 1;
  if (Result r = make(request.width, request.height, f, caps, out); Failed(r)) return r;
  Surface* level = out.get();
  level->m_impl->desc.mipCount = levels;
  // Each level halves the one before, with a floor of 1: 64x16 with four levels gives 64x16, 32x8,
  // 16x4, 8x2. A level that cannot be made drops the whole chain and gives its memory back,
  // because each level owns the next through nextMip.
  for (uint32_t i = 1; i < levels; ++i) {
    uint32_t w = std::max(1u, level->m_impl->desc.width / 2), h = std::max(1u, level->m_impl->desc.height / 2);
    std::shared_ptr<Surface> next;
    if (Result r = make(w, h, f, caps, next); Failed(r)) {
      out.reset();
      return r;
    }
    // Each level reports the count of levels from itself to the end.
    next->m_impl->desc.mipCount = levels - i;
    level->m_impl->nextMip = next;
    level = next.get();
  }
  return Result::Ok;
}

// Restores every surface of this display only, under its mutex. Lost contents are cleared; the
// others are kept.
Result Display::RestoreAllSurfaces() {
  if (Result r = CheckFault(Call::RestoreAllSurfaces); Failed(r)) return r;
  std::lock_guard<std::mutex> lock(m_impl->state->mutex);
  for (Surface::Impl* s : m_impl->state->surfaces) {
    if (s->lost) s->ClearContents();
    s->lost = false;
  }
  return Result::Ok;
}

Result Display::WaitForVerticalBlank() { return CheckFault(Call::WaitForVerticalBlank); }
// No fault check.
Result Display::FlipToGDISurface() { return Result::Ok; }
Result Display::EvictManagedTextures() { return CheckFault(Call::EvictManagedTextures); }

// Device capabilities follow the card configuration; render and z-buffer depths are always 16 and
// 32 bits.
DeviceDesc DescribeDevice() {
  const CardConfig& card = Card();
  DeviceDesc d;
  d.name = "Marrowglen software rasteriser";
  d.devCaps = (card.hardware ? kDevCapsHwRasterization : 0) |
              (card.separateTextureMemories ? kDevCapsSeparateTextureMemories : 0);
  d.shadeCaps = kShadeCapsColorGouraudRgb | (card.specularGouraud ? kShadeCapsSpecularGouraudRgb : 0);
  d.textureCaps = card.squareTexturesOnly ? kTextureCapsSquareOnly : 0;
  d.renderBitDepths = kDepth16 | kDepth32;
  d.zBufferBitDepths = kDepth16 | kDepth32;
  d.maxTextureWidth = card.maxTextureWidth;
  d.maxTextureHeight = card.maxTextureHeight;
  d.maxTextureAspectRatio = card.maxTextureAspectRatio;
  return d;
}

Result Display::EnumDevices(std::vector<DeviceDesc>& out) const {
  if (Result r = CheckFault(Call::EnumDevices); Failed(r)) return r;
  out = {DescribeDevice()};
  return Result::Ok;
}

// Only device 0 is accepted, matching the single entry EnumDevices returns.
Result Display::EnumZBufferFormats(uint32_t deviceIndex, std::vector<PixelFormat>& out) const {
  if (Result r = CheckFault(Call::EnumZBufferFormats); Failed(r)) return r;
  if (deviceIndex != 0) return Result::InvalidParams;
  out = {DescribeFormat(Format::Z16), DescribeFormat(Format::Z32)};
  return Result::Ok;
}

// ---- matrices ----

Matrix IdentityMatrix() {
  Matrix m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  return m;
}

// Row-major product a * b: entry (i, j) is row i of a times column j of b, so a row vector goes
// through a first.
Matrix MultiplyMatrix(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  return m;
}

// Off-centre orthographic projection in row-vector form, with the translation in row 3. x from
// l..r and y from b..t map to -1..1, and z from zn..zf maps to 0..1. With l = 0 and r = 640,
// m[0][0] is 1/320 and m[3][0] is -1, so x = 640 lands on 1.
Matrix OrthoOffCenterMatrix(float l, float r, float b, float t, float zn, float zf) {
  Matrix m{};
  m[0][0] = 2.0f / (r - l);
  m[1][1] = 2.0f / (t - b);
  m[2][2] = 1.0f / (zf - zn);
  m[3][0] = (l + r) / (l - r);
  m[3][1] = (t + b) / (b - t);
  m[3][2] = zn / (zn - zf);
  m[3][3] = 1.0f;
  return m;
}

// ---- the texture utility pair ----

Result CreateTexture(Device& device, uint32_t flags, uint32_t& width, uint32_t& height, Format& format,
                     std::shared_ptr<Surface>& out) {
  // Picks a size and format the card accepts and creates the texture through the device's display.
  // Only after that succeeds are the chosen width, height and format written back to the caller.
  out.reset();
  if (Result r = CheckFault(Call::CreateTexture); Failed(r)) return r;
  const CardConfig& card = Card();
  // Sides round up to a power of two, then cap at the card's maximum: 300 wide gives 512, or 256
  // under a 256 limit.
  uint32_t w = std::min(NextPowerOfTwo(std::max(1u, width)), card.maxTextureWidth);
  uint32_t h = std::min(NextPowerOfTwo(std::max(1u, height)), card.maxTextureHeight);
  // Square-only cards take the larger side. The configured answers, when non-zero, override both
  // sides.
  if (card.squareTexturesOnly) w = h = std::max(w, h);
  if (card.textureWidthAnswer) w = card.textureWidthAnswer;
  if (card.textureHeightAnswer) h = card.textureHeightAnswer;
  Format f = format;
  // Formats without colour storage here fall back to A8R8G8B8, unless the card forces a format.
  if (f != Format::A8R8G8B8 && f != Format::X8R8G8B8 && f != Format::R5G6B5 && f != Format::X1R5G5B5 &&
      f != Format::A4R4G4B4)
    f = Format::A8R8G8B8;
  if (card.textureFormatAnswer != Format::Unknown) f = card.textureFormatAnswer;
  SurfaceDesc desc;
  desc.width = w;
  desc.height = h;
  desc.pixelFormat = DescribeFormat(f);
  desc.caps = kCapsTexture;
  // Counts levels down to 1 along the longer side: 256x64 gives nine levels, 256 down to 1.
  if (!(flags & kTextureNoMipMap)) {
    desc.caps |= kCapsMipMap | kCapsComplex;
    uint32_t levels = 1;
    for (uint32_t side = std::max(w, h); side > 1; side >>= 1) ++levels;
    desc.mipCount = levels;
  }
  std::shared_ptr<Surface> made;
  Result r = DisplayOf(device)->CreateSurface(desc, made);
  if (Failed(r)) return r;
  width = w;
  height = h;
  format = f;
  out = made;
  return Result::Ok;
}

namespace {

// Writes a w x h block of A8R8G8B8 pixels at (ox, oy), cut to the level's own size.
void WriteLevel(Surface::Impl& level, int32_t ox, int32_t oy, int32_t w, int32_t h, const uint32_t* source,
                size_t pitchPixels) {
  // Cuts the block at the level's right and bottom edges; a block starting past them writes
  // nothing.
  const int32_t rows = std::min(h, level.Height() - oy), columns = std::min(w, level.Width() - ox);
  if (rows <= 0 || columns <= 0) return;
  const int bpp = BytesPerPixel(level.format);
  // Both 32-bit formats store the caller's words unchanged, so whole rows copy; converting pixel by pixel
  // made a full-screen upload several times slower than the frame it was for.
  if (level.format == Format::A8R8G8B8 || level.format == Format::X8R8G8B8) {
    for (int32_t y = 0; y < rows; ++y)
      memcpy(level.Row(oy + y) + size_t(ox) * 4, source + size_t(y) * pitchPixels, size_t(columns) * 4);
    return;
  }
  // 16-bit levels pack each ARGB word into the level's format.
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = level.Row(oy + y) + size_t(ox) * bpp;
    const uint32_t* from = source + size_t(y) * pitchPixels;
    for (int32_t x = 0; x < columns; ++x)
      WriteRaw(level.format, row + size_t(x) * bpp, PackArgb(level.format, from[x]));
  }
}

}  // namespace

// A mipLevel of 0 or more writes only that level of the chain. A negative mipLevel writes level 0
// and then fills every smaller level from it. `pixels` is a whole picture with pitchPixels words
// per row, and rect picks the block to upload to the same place in the texture.
Result LoadTextureFromMemory(Device&, Surface& texture, int32_t mipLevel, const uint32_t* pixels, uint32_t pitchPixels,
                             const Rect& rect, TextureFilter filter) {
  if (Result r = CheckFault(Call::LoadTexture); Failed(r)) return r;
  if (!pixels || rect.left < 0 || rect.top < 0 || rect.Width() <= 0 || rect.Height() <= 0) return Result::InvalidParams;
  Surface::Impl* level = &texture.GetImpl();
  if (level->lost) return Result::SurfaceLost;
  int32_t skip = mipLevel < 0 ? 0 : mipLevel;
  // Walks down to the requested level; a level past the end of the chain gives InvalidParams.
  for (int32_t i = 0; i < skip && level; ++i) level = level->nextMip ? &level->nextMip->GetImpl() : nullptr;
  if (!level) return Result::InvalidParams;
  int32_t cw = rect.Width(), ch = rect.Height();
  int32_t ox = rect.left, oy = rect.top;
  const uint32_t* first = pixels + size_t(rect.top) * pitchPixels + rect.left;
  WriteLevel(*level, ox, oy, cw, ch, first, pitchPixels);
  if (mipLevel >= 0 || !level->nextMip) return Result::Ok;
  // Level by level: each smaller picture is filtered from the one just written.
  std::vector<uint32_t> current(size_t(cw) * ch);
  // Keeps just the uploaded block, packed tight, as the source for the first smaller level.
  for (int32_t y = 0; y < ch; ++y) memcpy(&current[size_t(y) * cw], first + size_t(y) * pitchPixels, size_t(cw) * 4);
  while (level->nextMip) {
    level = &level->nextMip->GetImpl();
    int32_t nw = std::max(1, cw / 2), nh = std::max(1, ch / 2);
    std::vector<uint32_t> next(size_t(nw) * nh);
    for (int32_t y = 0; y < nh; ++y) {
      for (int32_t x = 0; x < nw; ++x) {
        // Each output pixel reads a 2x2 block, with indices clamped at the last column and row. A
        // side of 1 reads its one pixel twice, and an odd side drops its last column or row: 3
        // wide reads columns 0 and 1.
        int32_t x0 = std::min(cw - 1, x * 2), x1 = std::min(cw - 1, x * 2 + 1);
        int32_t y0 = std::min(ch - 1, y * 2), y1 = std::min(ch - 1, y * 2 + 1);
        // Point filtering keeps the top-left pixel of each block.
        if (filter == TextureFilter::Point) {
          next[size_t(y) * nw + x] = current[size_t(y0) * cw + x0];
          continue;
        }
        uint32_t p[4] = {current[size_t(y0) * cw + x0], current[size_t(y0) * cw + x1], current[size_t(y1) * cw + x0],
                         current[size_t(y1) * cw + x1]};
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          uint32_t sum = 0;
          for (uint32_t c : p) sum += (c >> shift) & 255;
          // Box filter per 8-bit channel, alpha included, rounded to nearest: 255, 255, 0 and 0
          // average to (510 + 2) / 4 = 128.
          out |= ((sum + 2) / 4) << shift;
        }
        next[size_t(y) * nw + x] = out;
      }
    }
    current.swap(next);
    cw = nw;
    ch = nh;
    // The block's position halves with each level: a block at (8, 8) lands at (4, 4) one level
    // down.
    ox /= 2;
    oy /= 2;
    WriteLevel(*level, ox, oy, cw, ch, current.data(), size_t(cw));
  }
  return Result::Ok;
}

}  // namespace platform::dx
