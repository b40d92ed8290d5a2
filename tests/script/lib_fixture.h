// A state with every standard library open, for the library tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "script/lauxlib.h"
#include "script/lualib.h"
#include "script_harness.h"

struct ScriptCase {
  const char* code;
  const char* expected;
};

inline std::ostream& operator<<(std::ostream& os, const ScriptCase& c) { return os << c.code; }

class LibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_open();
    ASSERT_NE(L, nullptr);
    luaL_openstdlibs(L);
  }
  void TearDown() override { lua_close(L); }

  std::string Run(const std::string& code) { return scripttest::RunChunk(L, code); }

  // Every row must give its expected text; a failing row names its code.
  void RunTable(std::initializer_list<ScriptCase> cases) {
    for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << "code: " << c.code;
  }

  lua_State* L = nullptr;
};
