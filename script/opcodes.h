// Instruction encoding and the instruction set of the virtual machine.
//
// An instruction is 32 bits: operation in bits 0-5, C in bits 6-14, B in bits 15-23, A in bits 24-31.
// Bx (18 bits unsigned) and sBx (Bx biased by MAXARG_sBx) share bits 6-23 with B and C.
#pragma once

#include "script/limits.h"

enum OpMode { iABC, iABx, iAsBx };

constexpr int SIZE_C = 9;
constexpr int SIZE_B = 9;
constexpr int SIZE_Bx = SIZE_C + SIZE_B;
constexpr int SIZE_A = 8;
constexpr int SIZE_OP = 6;

constexpr int POS_C = SIZE_OP;
constexpr int POS_B = POS_C + SIZE_C;
constexpr int POS_Bx = POS_C;
constexpr int POS_A = POS_B + SIZE_B;

constexpr int MAXARG_Bx = (1 << SIZE_Bx) - 1;
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;  // 131071
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;

// B or C operands at or above MAXSTACK name constant (operand - MAXSTACK): constants 0..261 directly.
constexpr int MAXINDEXRK = MAXARG_B - MAXSTACK;
#define ISK(x) ((x) >= MAXSTACK)
#define INDEXK(r) ((r)-MAXSTACK)
#define RKASK(x) ((x) + MAXSTACK)

// Masks with n 1 bits at position p, and the inverse.
#define MASK1(n, p) ((~((~(Instruction)0) << (n))) << (p))
#define MASK0(n, p) (~MASK1(n, p))

#define GET_OPCODE(i) (cast(OpCode, (i)&MASK1(SIZE_OP, 0)))
#define SET_OPCODE(i, o) ((i) = (((i)&MASK0(SIZE_OP, 0)) | cast(Instruction, o)))

#define GETARG_A(i) (cast(int, (i) >> POS_A))
#define SETARG_A(i, u) ((i) = (((i)&MASK0(SIZE_A, POS_A)) | ((cast(Instruction, u) << POS_A) & MASK1(SIZE_A, POS_A))))

#define GETARG_B(i) (cast(int, ((i) >> POS_B) & MASK1(SIZE_B, 0)))
#define SETARG_B(i, b) ((i) = (((i)&MASK0(SIZE_B, POS_B)) | ((cast(Instruction, b) << POS_B) & MASK1(SIZE_B, POS_B))))

#define GETARG_C(i) (cast(int, ((i) >> POS_C) & MASK1(SIZE_C, 0)))
#define SETARG_C(i, b) ((i) = (((i)&MASK0(SIZE_C, POS_C)) | ((cast(Instruction, b) << POS_C) & MASK1(SIZE_C, POS_C))))

#define GETARG_Bx(i) (cast(int, ((i) >> POS_Bx) & MASK1(SIZE_Bx, 0)))
#define SETARG_Bx(i, b) \
  ((i) = (((i)&MASK0(SIZE_Bx, POS_Bx)) | ((cast(Instruction, b) << POS_Bx) & MASK1(SIZE_Bx, POS_Bx))))

#define GETARG_sBx(i) (GETARG_Bx(i) - MAXARG_sBx)
#define SETARG_sBx(i, b) SETARG_Bx((i), cast(unsigned int, (b) + MAXARG_sBx))

#define CREATE_ABC(o, a, b, c)                                                                \
  (cast(Instruction, o) | (cast(Instruction, a) << POS_A) | (cast(Instruction, b) << POS_B) | \
   (cast(Instruction, c) << POS_C))
#define CREATE_ABx(o, a, bc) \
  (cast(Instruction, o) | (cast(Instruction, a) << POS_A) | (cast(Instruction, bc) << POS_Bx))

// Invalid register that fits in 8 bits.
#define NO_REG MAXARG_A

// R(x) register, Kst(x) constant, RK(x) register or constant, KST(x) constant from Bx.
enum OpCode {
  OP_MOVE,       // A B     R(A) := R(B)
  OP_LOADK,      // A Bx    R(A) := Kst(Bx)
  OP_LOADBOOL,   // A B C   R(A) := (Bool)B; if (C) PC++
  OP_LOADNIL,    // A B     R(A) := ... := R(B) := nil
  OP_GETUPVAL,   // A B     R(A) := UpValue[B]
  OP_GETGLOBAL,  // A Bx    R(A) := Gbl[Kst(Bx)]
  OP_GETTABLE,   // A B C   R(A) := R(B)[RK(C)]
  OP_SETGLOBAL,  // A Bx    Gbl[Kst(Bx)] := R(A)
  OP_SETUPVAL,   // A B     UpValue[B] := R(A)
  OP_SETTABLE,   // A B C   R(A)[RK(B)] := RK(C)
  OP_NEWTABLE,   // A B C   R(A) := {} (size = B,C)
  OP_SELF,       // A B C   R(A+1) := R(B); R(A) := R(B)[RK(C)]
  OP_ADD,        // A B C   R(A) := RK(B) + RK(C)
  OP_SUB,        // A B C   R(A) := RK(B) - RK(C)
  OP_MUL,        // A B C   R(A) := RK(B) * RK(C)
  OP_DIV,        // A B C   R(A) := RK(B) / RK(C)
  OP_AND,        // A B C   R(A) := RK(B) & RK(C)   (32-bit unsigned)
  OP_OR,         // A B C   R(A) := RK(B) | RK(C)
  OP_SHL,        // A B C   R(A) := RK(B) << (RK(C) & 31)
  OP_SHR,        // A B C   R(A) := RK(B) >> (RK(C) & 31), zero-filling
  OP_POW,        // A B C   R(A) := RK(B) ^ RK(C): exclusive or of two numbers, else the "__pow" path
  OP_UNM,        // A B     R(A) := -R(B)
  OP_NOT,        // A B     R(A) := not R(B)
  OP_CONCAT,     // A B C   R(A) := R(B).. ... ..R(C)
  OP_JMP,        // sBx     PC += sBx
  OP_EQ,         // A B C   if ((RK(B) == RK(C)) ~= A) then pc++
  OP_LT,         // A B C   if ((RK(B) <  RK(C)) ~= A) then pc++
  OP_LE,         // A B C   if ((RK(B) <= RK(C)) ~= A) then pc++
  OP_TEST,       // A B C   if (R(B) <=> C) then R(A) := R(B) else pc++
  OP_CALL,       // A B C   R(A), ... ,R(A+C-2) := R(A)(R(A+1), ... ,R(A+B-1))
  OP_TAILCALL,   // A B C   return R(A)(R(A+1), ... ,R(A+B-1))
  OP_RETURN,     // A B     return R(A), ... ,R(A+B-2)
  OP_FORLOOP,    // A sBx   R(A)+=R(A+2); if R(A) <?= R(A+1) then PC+= sBx
  OP_TFORLOOP,   // A C     R(A+2), ... ,R(A+2+C) := R(A)(R(A+1), R(A+2)); if R(A+2) ~= nil then pc++
  OP_TFORPREP,   // A sBx   if type(R(A)) == table then R(A+1):=R(A), R(A):=next; PC += sBx
  OP_SETLIST,    // A Bx    R(A)[Bx-Bx%FPF+i] := R(A+i), 1 <= i <= Bx%FPF+1
  OP_SETLISTO,   // A Bx    (same, with the item count taken from the top)
  OP_CLOSE,      // A       close all variables in the stack up to (>=) R(A)
  OP_CLOSURE     // A Bx    R(A) := closure(KPROTO[Bx], R(A), ... ,R(A+n))
};

constexpr int NUM_OPCODES = cast(int, OP_CLOSURE) + 1;

// Instruction properties, one byte per operation: bits 0-1 the format (OpMode), then one bit per property
// below, at the position its enumerator names.
enum OpModeMask {
  OpModeBreg = 2,  // B is a register
  OpModeBrk,       // B is a register/constant
  OpModeCrk,       // C is a register/constant
  OpModesetA,      // instruction sets register A
  OpModeK,         // Bx is a constant
  OpModeT          // operator is a test
};

extern const lu_byte luaP_opmodes[NUM_OPCODES];
extern const char* const luaP_opnames[NUM_OPCODES];

#define getOpMode(m) (cast(enum OpMode, luaP_opmodes[m] & 3))
#define testOpMode(m, b) (luaP_opmodes[m] & (1 << (b)))
