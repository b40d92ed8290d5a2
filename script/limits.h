// Limits and basic internal types of the script runtime, in one place.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "script/lua.h"

typedef uint32_t lu_hash;
typedef uint8_t lu_byte;
typedef uint32_t Instruction;
typedef size_t lu_mem;

#define MAX_SIZET ((size_t)(~(size_t)0) - 2)
#define MAX_INT (INT_MAX - 2)

// Largest block the memory path accepts ("memory allocation error: block too big" beyond).
constexpr size_t MAX_BLOCK_SIZE = 4294967293u;

// Bytes one state may hold unless the embedding sets another ceiling (lua_setmemceiling).
constexpr size_t DEFAULT_MEMORY_CEILING = size_t(256) << 20;

// Units of work (about a byte compared or an element moved) a library call does between two looks of the work
// hook at the time: a few hundred microseconds of work, so one call overruns its time limit by no more.
constexpr uint32_t LUA_WORK_PER_LOOK = 1u << 16;

// Stack and call limits.
constexpr int BASIC_STACK_SIZE = 2 * LUA_MINSTACK;  // 40 usable slots at start
constexpr int EXTRA_STACK = 5;                      // spare slots above the last usable slot
constexpr int BASIC_CI_SIZE = 8;
constexpr int LUA_MAXCALLS = 4096;   // call records before "stack overflow"
constexpr int LUA_MAXCCALLS = 200;   // native-call nesting before "C stack overflow"
constexpr int LUA_MAXCSTACK = 2048;  // slots a native function may request
constexpr int LUA_MINBUFFER = 32;    // smallest shared scratch buffer

// Code limits.
constexpr int MAXSTACK = 250;  // registers of one function
constexpr int MAXUPVALUES = 32;
constexpr int MAXVARS = 200;
constexpr int LFIELDS_PER_FLUSH = 32;  // list items per SETLIST

// Table limits: array part and hash part at most 2^MAXBITS slots.
constexpr int MAXBITS = 24;
constexpr int MAX_TABLE_HINT = 1 << 24;  // largest size hint a table constructor may ask for

// String table.
constexpr int MINSTRTABSIZE = 32;

// Steps before an index/newindex chain is declared a loop.
constexpr int MAXTAGLOOP = 100;

#define cast(t, exp) ((t)(exp))
#define lua_assert(c) ((void)0)
