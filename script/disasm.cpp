/*
 * Turns prototypes into readable listings, one line per instruction, each with its operands and a
 * note decoding constants, upvalue names and jump targets. luaP_listing drives list_function,
 * which prints a header and then each instruction through luaP_instruction, optionally recursing
 * into nested prototypes. luaP_constant renders constants with escapes so that strings show
 * unambiguously. All output builds up in a std::string through appendf.
 */
#include "script/disasm.h"

#include <cstdio>

#include "script/opcodes.h"

static void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void appendf(std::string& out, const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the untruncated length, so the append is clipped to what fits in the
  // 128-byte buffer minus its terminator. Longer text is cut.
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

static void append_escaped(std::string& out, unsigned c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Printable ASCII is written as it is. Other bytes become three-digit decimal escapes (7 becomes
  // \007), and wider units become \x with four hex digits.
  if (c >= 32 && c < 127) {
    out += static_cast<char>(c);
  } else if (c < 256) {
    appendf(out, "\\%03u", c);
  } else {
    appendf(out, "\\x%04X", c);
  }
}

std::string luaP_constant(const TValue* k) {
  std::string out;
  switch (ttype(k)) {
    case LUA_TNIL: out = "nil"; break;
    case LUA_TNUMBER: {
      char buf[64];
      luaO_num2str(nvalue(k), buf);
      out = buf;
      break;
    }
    case LUA_TSTRING: {
      const TString* ts = tsvalue(k);
      const unsigned char* s = reinterpret_cast<const unsigned char*>(getstr(ts));
      out += '"';
      for (size_t i = 0; i < ts->tsv.len; i++) append_escaped(out, s[i]);
      out += '"';
      break;
    }
    case LUA_TWSTRING: {
      const TString* ts = tsvalue(k);
      const lua_WChar* s = getwstr(ts);
      out += "L\"";
      for (size_t i = 0; i < ts->tsv.len; i++) {
        unsigned u = s[i];
        // Units 127 to 255 use two-digit hex, so 200 shows as \xC8 rather than \200.
        if (u >= 127 && u < 256) {
          appendf(out, "\\x%02X", u);  // keep units below 256 distinguishable from bytes
        } else {
          append_escaped(out, u);
        }
      }
      out += '"';
      break;
    }
    default: appendf(out, "?%d", ttype(k)); break;
  }
  return out;
}

static std::string rk(const Proto* f, int x) {
  // Registers show as "-", and so do constant indexes past sizek.
  if (ISK(x) && INDEXK(x) < f->sizek) return luaP_constant(&f->k[INDEXK(x)]);
  return "-";
}

static const char* upvalname(const Proto* f, int i) {
  if (i >= 0 && i < f->sizeupvalues && f->upvalues[i] != nullptr) return getstr(f->upvalues[i]);
  return "?";
}

std::string luaP_instruction(const Proto* f, int pc) {
  std::string out;
  Instruction i = f->code[pc];
  int op = GET_OPCODE(i);
  // An opcode beyond the table is printed as "OP" followed by its number.
  if (op >= NUM_OPCODES) {
    appendf(out, "OP%d", op);
    return out;
  }
  int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
  int bx = GETARG_Bx(i), sbx = GETARG_sBx(i);
  // The name is padded to 9 columns so that the operand columns line up.
  appendf(out, "%-9s ", luaP_opnames[op]);
  switch (getOpMode(static_cast<OpCode>(op))) {
    case iABC: appendf(out, "%d %d %d", a, b, c); break;
    case iABx: appendf(out, "%d %d", a, bx); break;
    case iAsBx: appendf(out, "%d %d", a, sbx); break;
  }
  std::string note;
  switch (op) {
    case OP_LOADK:
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
      if (bx < f->sizek) note = luaP_constant(&f->k[bx]);
      break;
    case OP_GETUPVAL:
    case OP_SETUPVAL: note = upvalname(f, b); break;
    case OP_JMP:
    case OP_FORLOOP:
    // Targets are 1-based like the listing's numbering: a jump at pc 3 with sBx 2 lands on pc 6
    // and shows "to 7".
    case OP_TFORPREP: appendf(note, "to %d", pc + 2 + sbx); break;
    // The array size is decoded by fb2int. The hash size is 2^(C-1), so C = 3 shows 4 and C = 0
    // shows 0.
    case OP_NEWTABLE: appendf(note, "array %d, hash %d", fb2int(b), c == 0 ? 0 : 1 << (c - 1)); break;
    // Bx is the last item's 0-based index, so the range runs from the first item of Bx's flush up
    // to Bx + 1.
    case OP_SETLIST: appendf(note, "items %d..%d", bx - bx % LFIELDS_PER_FLUSH + 1, bx + 1); break;
    case OP_SETLISTO: appendf(note, "items %d..top", bx - bx % LFIELDS_PER_FLUSH + 1); break;
    case OP_CLOSURE:
      if (bx < f->sizep && f->p[bx] != nullptr) appendf(note, "function at line %d", f->p[bx]->lineDefined);
      break;
    default: {
      // Both operands are shown once either is a constant; "-" is a register.
      bool kb = testOpMode(op, OpModeBrk) && ISK(b);
      bool kc = testOpMode(op, OpModeCrk) && ISK(c);
      if (kb || kc) {
        if (testOpMode(op, OpModeBrk)) note += rk(f, b);
        if (testOpMode(op, OpModeCrk)) {
          if (!note.empty()) note += ' ';
          note += rk(f, c);
        }
      }
      break;
    }
  }
  if (!note.empty()) {
    out += " ; ";
    out += note;
  }
  return out;
}

static void list_function(std::string& out, const Proto* f, bool nested) {
  const char* source = f->source ? getstr(f->source) : "?";
  // A leading "@" or "=" of the source name is dropped.
  if (*source == '@' || *source == '=') source++;
  appendf(out, "function <%s:%d> (%d instructions)\n", source, f->lineDefined, f->sizecode);
  appendf(out, "%d%s params, %d slots, %d upvalues, %d locals, %d constants, %d functions\n", f->numparams,
          f->is_vararg ? "+" : "", f->maxstacksize, f->nups, f->sizelocvars, f->sizek, f->sizep);
  for (int pc = 0; pc < f->sizecode; pc++) {
    // The line shows as 0 when there is no line info for pc.
    int line = (f->lineinfo && pc < f->sizelineinfo) ? f->lineinfo[pc] : 0;
    appendf(out, "%4d [%d] ", pc + 1, line);
    out += luaP_instruction(f, pc);
    out += '\n';
  }
  // Nested prototypes are listed depth-first after their parent, each preceded by a blank line.
  if (!nested) return;
  for (int i = 0; i < f->sizep; i++) {
    out += '\n';
    list_function(out, f->p[i], true);
  }
}

std::string luaP_listing(const Proto* f, bool nested) {
  std::string out;
  list_function(out, f, nested);
  return out;
}
