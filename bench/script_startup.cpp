// Start-up of the script tool: tools/mglua and Debian's lua5.1 each run an empty script, one after the
// other in every iteration, so both meet the same background load. Reported per run of each program: the
// median wall time from spawn to exit, the median CPU time (user + system, from the child's own usage),
// and their ratio (ours / lua5.1; the goal is at most 2). Pin it to one core: taskset -c N bench_script_startup
// MGLUA=<path> times another build of the tool.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 200;

struct RunTimes {
  double wallMs = 0;
  double cpuMs = 0;
};

double Ms(const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

// Runs argv to completion with its output thrown away; false when it cannot start or does not exit 0.
bool RunOnce(const std::vector<std::string>& args, RunTimes& times) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  times.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  times.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_ScriptToolStartup(benchmark::State& state) {
  char script[] = "/tmp/mg-startup-XXXXXX";
  int fd = mkstemp(script);
  if (fd < 0) {
    state.SkipWithError("cannot make the empty script");
    return;
  }
  close(fd);
  const char* tool = std::getenv("MGLUA");
  const std::vector<std::string> ours = {tool != nullptr ? tool : MG_MGLUA_PATH, script};
  const std::vector<std::string> peer = {"lua5.1", script};
  std::vector<double> oursWall, oursCpu, peerWall, peerCpu;
  for (auto _ : state) {
    RunTimes a, b;
    if (!RunOnce(ours, a)) {
      state.SkipWithError("tools/mglua failed on an empty script");
      break;
    }
    if (!RunOnce(peer, b)) {
      state.SkipWithError("lua5.1 failed or is not installed");
      break;
    }
    state.SetIterationTime((a.wallMs + b.wallMs) / 1e3);
    oursWall.push_back(a.wallMs);
    oursCpu.push_back(a.cpuMs);
    peerWall.push_back(b.wallMs);
    peerCpu.push_back(b.cpuMs);
  }
  std::remove(script);
  double ow = Median(oursWall), pw = Median(peerWall), oc = Median(oursCpu), pc = Median(peerCpu);
  state.counters["mglua_ms"] = ow;
  state.counters["lua51_ms"] = pw;
  state.counters["ratio"] = pw > 0 ? ow / pw : 0;
  state.counters["mglua_cpu_ms"] = oc;
  state.counters["lua51_cpu_ms"] = pc;
  state.counters["cpu_ratio"] = pc > 0 ? oc / pc : 0;
}
BENCHMARK(BM_ScriptToolStartup)->UseManualTime()->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
