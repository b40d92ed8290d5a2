// Runs the script corpora under this runtime and compares what they print.
//   data/diff/*.lua     the subset shared with Lua 5.1: compared with Debian's lua5.1 when it is
//                       installed, else with the committed <name>.expected (made by lua5.1)
//   data/dialect/*.lua  where the dialect must differ: compared with <name>.expected
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/lauxlib.h"
#include "script/lualib.h"

namespace difftest {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> Scripts(const char* dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(MG_TEST_DATA_DIR) / dir))
    if (e.path().extension() == ".lua") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// What the script prints (standard output; errors reported the way an
// interpreter would, on the same stream, so a diverging error shows up).
std::string RunOurs(const fs::path& script) {
  std::string source = ReadFile(script);
  std::string name = "@" + script.filename().string();
  lua_State* L = lua_open();
  luaL_openstdlibs(L);
  testing::internal::CaptureStdout();
  int status = luaL_loadbuffer(L, source.data(), source.size(), name.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* msg = lua_tostring(L, -1);
    std::printf("error: %s\n", msg ? msg : "?");
  }
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  lua_close(L);
  return out;
}

bool HavePeer() { return std::system("command -v lua5.1 >/dev/null 2>&1") == 0; }

std::string RunPeer(const fs::path& script) {
  fs::path out = fs::path(MG_BINARY_DIR) / ("diff_peer_" + script.stem().string() + ".out");
  std::string cmd = "cd '" + script.parent_path().string() + "' && lua5.1 '" + script.filename().string() + "' > '" +
                    out.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::string text = ReadFile(out);
  fs::remove(out);
  return rc == 0 ? text : "lua5.1 failed: " + text;
}

TEST(DifferentialCorpus, SharedSubsetPrintsWhatLua51Prints) {
  bool peer = HavePeer();
  if (!peer) std::fprintf(stderr, "lua5.1 not found: comparing with the committed expected output\n");
  auto scripts = Scripts("diff");
  ASSERT_FALSE(scripts.empty());
  for (const fs::path& s : scripts) {
    std::string expected = peer ? RunPeer(s) : ReadFile(fs::path(s).replace_extension(".expected"));
    EXPECT_EQ(RunOurs(s), expected) << s.filename();
    if (peer) {
      EXPECT_EQ(ReadFile(fs::path(s).replace_extension(".expected")), expected) << "stale " << s.filename();
    }
  }
}

TEST(DifferentialCorpus, DialectCasesPrintTheirExpectedOutput) {
  auto scripts = Scripts("dialect");
  ASSERT_FALSE(scripts.empty());
  for (const fs::path& s : scripts)
    EXPECT_EQ(RunOurs(s), ReadFile(fs::path(s).replace_extension(".expected"))) << s.filename();
}

}  // namespace difftest
