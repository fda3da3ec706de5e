// MASM-style source as i16c writes it -> nasm syntax. The translation is line by line and
// mechanical: every instruction keeps its mnemonic, operand order and values; only framing
// directives, data definitions and operand spelling change. Anything else is an error.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>
#include <unordered_map>

#include "harness.h"

namespace i16c::harness {
namespace {

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits off the first blank-delimited word.
std::string_view firstWord(std::string_view s, std::string_view& rest) {
  size_t i = 0;
  while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
  rest = trim(s.substr(i));
  return s.substr(0, i);
}

const std::set<std::string>& mnemonics() {
  static const std::set<std::string> m = {
      "mov",    "add",   "sub",   "adc",   "sbb",    "imul",  "idiv",   "mul",   "div",    "cwd",
      "cbw",    "push",  "pop",   "inc",   "dec",    "neg",   "not",    "and",   "or",     "xor",
      "cmp",    "test",  "nop",   "call",  "int",    "xchg",  "ret",    "seta",  "setae",  "setb",
      "setbe",  "setc",  "sete",  "setg",  "setge",  "setl",  "setle",  "setna", "setnae", "setnb",
      "setnbe", "setnc", "setne", "setng", "setnge", "setnl", "setnle", "setno", "setnp",  "setns",
      "setnz",  "seto",  "setp",  "setpe", "setpo",  "sets",  "setz"};
  return m;
}

// Register name -> size in bits.
int registerSize(const std::string& r) {
  static const std::unordered_map<std::string, int> regs = {
      {"al", 8},  {"ah", 8},  {"bl", 8},  {"bh", 8},  {"cl", 8},  {"ch", 8},  {"dl", 8},
      {"dh", 8},  {"ax", 16}, {"bx", 16}, {"cx", 16}, {"dx", 16}, {"si", 16}, {"di", 16},
      {"bp", 16}, {"sp", 16}, {"cs", 16}, {"ds", 16}, {"es", 16}, {"ss", 16}};
  auto it = regs.find(r);
  return it == regs.end() ? 0 : it->second;
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '@' && c != '$' &&
        c != '?')
      return false;
  return true;
}

// A MASM integer: decimal digits, or hex digits starting with a digit and ending in h.
std::optional<std::int64_t> parseNumber(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  int base = 10;
  if (s.back() == 'h' || s.back() == 'H') {
    base = 16;
    s.remove_suffix(1);
  }
  std::int64_t v = 0;
  for (char c : s) {
    int d;
    if (std::isdigit(static_cast<unsigned char>(c)))
      d = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    if (v > (std::int64_t{1} << 40))
      v = std::int64_t{1} << 40;  // clamp: only the range check reads it
  }
  return neg ? -v : v;
}

enum class SymKind { Data, Proc, Extern };
struct Symbol {
  std::string name;  // spelling of the definition
  SymKind kind;
  int line;
};

struct Line {
  int number;
  std::string text;     // without the line end
  std::string code;     // without the comment, trimmed
  std::string comment;  // from ';' on, or empty
};

class Translator {
 public:
  explicit Translator(std::string_view joined) { split(joined); }

  Translation run() {
    Translation t;
    if (!collectSymbols() || !emitAll()) {
      t.error = error_;
      return t;
    }
    t.ok = true;
    t.nasm = out_.str();
    t.entry = entry_;
    t.stackSize = stackSize_;
    t.externs = externs_;
    return t;
  }

 private:
  std::vector<Line> lines_;
  std::unordered_map<std::string, Symbol> symbols_;  // keyed by lower-case name
  std::vector<std::string> externs_;
  std::string error_;
  std::ostringstream out_;
  std::string entry_;
  std::uint32_t stackSize_ = 0;

  void split(std::string_view joined) {
    int n = 0;
    size_t pos = 0;
    while (pos < joined.size()) {
      size_t nl = joined.find('\n', pos);
      std::string_view raw =
          joined.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? joined.size() : nl + 1;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      Line l;
      l.number = ++n;
      l.text = std::string(raw);
      size_t semi = raw.find(';');
      if (semi != std::string_view::npos) {
        l.comment = std::string(raw.substr(semi));
        raw = raw.substr(0, semi);
      }
      l.code = std::string(trim(raw));
      lines_.push_back(std::move(l));
    }
  }

  bool fail(const Line& l, const std::string& why) {
    error_ = "line " + std::to_string(l.number) + ": " + why + ": \"" + l.text + "\"";
    return false;
  }

  bool isReserved(const std::string& lname) {
    static const std::set<std::string> segs = {"_data", "_text", "dgroup", "stack", "_bss",
                                               "const", "@data", "@code",  "@stack"};
    return registerSize(lname) != 0 || mnemonics().count(lname) || segs.count(lname) ||
           lname == "proc" || lname == "endp" || lname == "end" || lname == "extrn" ||
           lname == "word" || lname == "sword" || lname == "byte" || lname == "ptr" ||
           lname == "dw" || lname == "offset";
  }

  bool define(const Line& l, std::string_view name, SymKind kind) {
    if (!isIdentifier(name)) return fail(l, "not a valid name");
    std::string key = lower(name);
    if (isReserved(key)) return fail(l, "the name " + std::string(name) + " is reserved");
    auto it = symbols_.find(key);
    if (it != symbols_.end())
      return fail(l, "the name " + std::string(name) + " is already defined on line " +
                         std::to_string(it->second.line) + " (names are not case-sensitive)");
    symbols_[key] = Symbol{std::string(name), kind, l.number};
    return true;
  }

  // Pass 1: every label, so that uses may precede definitions, as the assembler allows.
  bool collectSymbols() {
    for (const Line& l : lines_) {
      if (l.code.empty() || l.code[0] == '.') continue;
      std::string_view rest;
      std::string_view w1 = firstWord(l.code, rest);
      std::string lw1 = lower(w1);
      if (lw1 == "extrn") {
        std::string_view list = rest;
        while (!list.empty()) {
          size_t comma = list.find(',');
          std::string_view item = trim(list.substr(0, comma));
          list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
          size_t colon = item.find(':');
          if (colon == std::string_view::npos) return fail(l, "extrn without a type");
          std::string type = lower(trim(item.substr(colon + 1)));
          if (type != "proc" && type != "near") return fail(l, "only procedures can be external");
          std::string_view name = trim(item.substr(0, colon));
          if (!define(l, name, SymKind::Extern)) return false;
          externs_.emplace_back(name);
        }
        continue;
      }
      std::string_view rest2;
      std::string lw2 = lower(firstWord(rest, rest2));
      if (lw2 == "proc") {
        if (!define(l, w1, SymKind::Proc)) return false;
      } else if (lw2 == "sword" || lw2 == "word" || lw2 == "dw") {
        if (!define(l, w1, SymKind::Data)) return false;
      }
    }
    if (externs_.size() * kStubSize > 0x100u) return fail(lines_.back(), "too many externals");
    return true;
  }

  const Symbol* lookup(std::string_view name) {
    auto it = symbols_.find(lower(name));
    return it == symbols_.end() ? nullptr : &it->second;
  }

  void put(const std::string& nasm, const Line& l) {
    out_ << nasm;
    if (nasm.size() < 40) out_ << std::string(40 - nasm.size(), ' ');
    out_ << " ; " << l.number << ": " << l.text << "\n";
  }

  // One operand of an instruction; `bits` is the operand size the instruction works at.
  bool operand(const Line& l, const std::string& mn, std::string_view op, int bits,
               std::string& nasm) {
    std::string lop = lower(op);
    if (registerSize(lop)) {
      nasm = lop;
      return true;
    }
    if (auto v = parseNumber(op)) {
      std::int64_t lo = bits == 8 ? -128 : -32768, hi = bits == 8 ? 255 : 65535;
      if (*v < lo || *v > hi) return fail(l, "constant " + std::string(op) + " out of range");
      nasm = std::string(op[0] == '+' ? op.substr(1) : op);
      return true;
    }
    if (lop == "@data") {
      if (mn != "mov") return fail(l, "@data outside a mov");
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04X", kDataSegment);
      nasm = buf;
      return true;
    }
    // word ptr [reg], word ptr name, [reg]
    std::string_view m = op;
    std::string size = "word";
    std::string_view rest;
    std::string w = lower(firstWord(m, rest));
    if ((w == "word" || w == "byte") && !rest.empty()) {
      std::string_view after;
      if (lower(firstWord(rest, after)) != "ptr") return fail(l, "unrecognised operand");
      size = w;
      m = after;
    }
    if (m.size() > 2 && m.front() == '[' && m.back() == ']') {
      std::string r = lower(trim(m.substr(1, m.size() - 2)));
      if (r != "bx" && r != "si" && r != "di" && r != "bp")
        return fail(l, "unrecognised address " + std::string(m));
      nasm = size + " [" + r + "]";
      return true;
    }
    if (isIdentifier(m)) {
      const Symbol* s = lookup(m);
      if (!s) return fail(l, "undefined symbol " + std::string(m));
      if (s->kind == SymKind::Data) {
        if (mn == "call") return fail(l, "call of a data label");
        nasm = size + " [$" + s->name + "]";
        return true;
      }
      if (mn != "call") return fail(l, "code label " + s->name + " used as an operand");
      nasm = "$" + s->name;
      return true;
    }
    return fail(l, "unrecognised operand");
  }

  bool instruction(const Line& l, const std::string& mn, std::string_view rest) {
    if (!mnemonics().count(mn)) return fail(l, "unknown instruction");
    std::vector<std::string_view> ops;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view op = trim(rest.substr(0, comma));
      if (op.empty()) return fail(l, "empty operand");
      ops.push_back(op);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (comma != std::string_view::npos && rest.empty()) return fail(l, "empty operand");
    }
    int bits = 16;
    if (mn == "int") bits = 8;
    for (auto op : ops)
      if (int r = registerSize(lower(op))) {
        bits = r;
        break;
      }
    std::string nasm = mn;
    for (size_t i = 0; i < ops.size(); ++i) {
      std::string t;
      if (!operand(l, mn, ops[i], bits, t)) return false;
      // A lone immediate (push 10) gets the word size the 16-bit segment gives it.
      if (mn == "push" && parseNumber(ops[i])) t = "word " + t;
      nasm += (i == 0 ? " " : ",") + t;
    }
    put("        " + nasm, l);
    return true;
  }

  bool emitAll() {
    enum class Seg { None, Data, Code } seg = Seg::None;
    bool model = false, ended = false;
    std::string openProc;
    out_ << "; i16c program in nasm syntax; code at " << std::hex << kCodeSegment << "h:0, data at "
         << kDataSegment << "h:0, stack at " << kStackSegment << "h\n"
         << std::dec;
    out_ << "        bits 16\n        cpu 8086\n"
         << "        section .text\n        section dseg nobits vstart=0\n"
         << "        section .text\n";
    for (const Line& l : lines_) {
      if (l.code.empty()) {
        if (!l.comment.empty()) out_ << l.comment << "\n";
        continue;
      }
      if (ended) return fail(l, "text after end");
      std::string_view rest;
      std::string w1(firstWord(l.code, rest));
      std::string lw1 = lower(w1);
      if (lw1[0] == '.') {
        if (lw1 == ".model") {
          if (model) return fail(l, "second .model");
          if (lower(rest) != "small") return fail(l, "only the small model is supported");
          model = true;
          put("; memory model small", l);
        } else if (!model) {
          return fail(l, "directive before .model");
        } else if (lw1 == ".stack") {
          std::int64_t size = 1024;
          if (!rest.empty()) {
            auto v = parseNumber(rest);
            if (!v || *v <= 0 || *v > 0xFFFE) return fail(l, "bad stack size");
            size = *v;
          }
          stackSize_ = static_cast<std::uint32_t>(size);
          put("; stack of " + std::to_string(size) + " bytes, set up by the loader", l);
        } else if (lw1 == ".8086" || lw1 == ".186" || lw1 == ".286" || lw1 == ".386" ||
                   lw1 == ".486" || lw1 == ".586" || lw1 == ".686") {
          if (!rest.empty()) return fail(l, "unexpected text after the directive");
          put("        cpu " + lw1.substr(1), l);
        } else if (lw1 == ".data" && rest.empty()) {
          seg = Seg::Data;
          put("        section dseg", l);
        } else if (lw1 == ".code" && rest.empty()) {
          seg = Seg::Code;
          put("        section .text", l);
        } else {
          return fail(l, "unknown directive");
        }
        continue;
      }
      if (lw1 == "extrn") {
        for (size_t k = 0; k < externs_.size(); ++k) {
          const Symbol* s = lookup(externs_[k]);
          if (s->line != l.number) continue;
          char buf[32];
          std::snprintf(buf, sizeof buf, "0x%04X", kStubBase + kStubSize * unsigned(k));
          put("$" + s->name + " equ " + buf, l);
        }
        continue;
      }
      if (lw1 == "end") {
        if (!openProc.empty()) return fail(l, "end inside procedure " + openProc);
        const Symbol* s = rest.empty() ? nullptr : lookup(rest);
        if (!s || s->kind != SymKind::Proc) return fail(l, "end must name a procedure");
        entry_ = s->name;
        ended = true;
        put("; entry point " + s->name, l);
        continue;
      }
      std::string_view rest2;
      std::string lw2 = lower(firstWord(rest, rest2));
      if (lw2 == "proc") {
        if (seg != Seg::Code) return fail(l, "procedure outside the code segment");
        if (!openProc.empty()) return fail(l, "procedure inside procedure " + openProc);
        if (!rest2.empty() && lower(rest2) != "near") return fail(l, "only near procedures");
        openProc = lower(w1);
        put("$" + lookup(w1)->name + ":", l);
        continue;
      }
      if (lw2 == "endp") {
        if (openProc != lw1 || !rest2.empty())
          return fail(l, "endp does not close the open procedure");
        openProc.clear();
        put("; end of procedure", l);
        continue;
      }
      if (lw2 == "sword" || lw2 == "word" || lw2 == "dw") {
        if (seg != Seg::Data) return fail(l, "data definition outside the data segment");
        if (rest2 != "?") return fail(l, "only uninitialised words are supported");
        put("$" + lookup(w1)->name + ": resw 1", l);
        continue;
      }
      if (seg != Seg::Code || openProc.empty()) return fail(l, "instruction outside a procedure");
      if (!instruction(l, lw1, rest)) return false;
    }
    if (!ended) {
      Line last{int(lines_.size()), "", "", ""};
      return fail(last, "no end line");
    }
    if (!stackSize_) stackSize_ = 1024;
    return true;
  }
};

}  // namespace

Translation translate(std::string_view joined) { return Translator(joined).run(); }

}  // namespace i16c::harness
