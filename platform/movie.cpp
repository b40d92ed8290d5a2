#include "platform/movie.h"

#include <atomic>

namespace platform {
namespace {

// No control host exists on this platform: nothing can be created, so every start fails at its
// first check and leaves nothing behind.
class NoMovieHost final : public MovieHost {
 public:
  bool IsAvailable() override { return false; }
  std::unique_ptr<MovieControl> CreateControl(const std::string&) override { return nullptr; }
  bool CreateBlocker() override { return false; }
  void DestroyBlocker() override {}
};

NoMovieHost g_none;
std::atomic<MovieHost*> g_movieHost{nullptr};

}  // namespace

MovieHost& GetMovieHost() {
  MovieHost* host = g_movieHost.load(std::memory_order_acquire);
  return host ? *host : g_none;
}

void SetMovieHost(MovieHost* host) { g_movieHost.store(host, std::memory_order_release); }

}  // namespace platform
