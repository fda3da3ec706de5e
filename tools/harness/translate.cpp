// MASM-style source -> nasm syntax. The translation is line by line and mechanical: every
// instruction keeps its mnemonic, operand order and values; only framing directives, data
// definitions and operand spelling change. Anything else is an error.
//
// Several units (the program and the run-time module) become one nasm source: their code in one
// segment, their data in another, as a linker joins same-named segments. A unit's names are its
// own unless it declares them public; an external name must be a public procedure of another
// unit. nasm cannot leave a segment number open, so each "@data" assembles as 0 and is marked by
// a label "i16c.fixup.N" right after the instruction: its last word takes the number at load time.
// Each of the program's instructions is preceded by a label "i16c.line.N", N its line, and its
// code is followed by "i16c.program.end", so that an address can be traced back to its line.
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <unordered_map>

#include "harness.h"

namespace i16c::harness {
namespace {

// Turns units of MASM-style source into one nasm source in two passes. The Translator splits each
// unit into numbered lines and records the names of all units, then binds externals to public
// procedures, and only then writes code and data, so a name may be used before its definition or
// from another unit. Names are compared in lower case throughout. The first failure stores its
// message and returns false, which the callers pass up until run gives up. Unit 0 is the program
// and gets special treatment: its names stay unprefixed, its lines are marked and its data names
// are listed.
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
  // s is a copy of the view, so a caller may pass the same variable as input and as rest.
  rest = trim(s.substr(i));
  return s.substr(0, i);
}

// Position of the first `c` outside quotes, or npos.
size_t findUnquoted(std::string_view s, char c) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the same kind of quote closes a string, so in "db 'a;b' ; note" the second semicolon is
    // the one found. An unclosed quote hides the rest of the line.
    if (quote) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '\'' || s[i] == '"') {
      quote = s[i];
    } else if (s[i] == c) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Comma-separated items, commas inside quotes kept; an empty item makes it fail.
bool splitList(std::string_view s, std::vector<std::string_view>& items) {
  items.clear();
  // A blank list succeeds with no items; callers that need at least one check for that themselves.
  if (trim(s).empty()) return true;
  while (true) {
    size_t comma = findUnquoted(s, ',');
    std::string_view item = trim(s.substr(0, comma));
    // Both "a,,b" and "a," end here, the latter because the text after its last comma is empty.
    if (item.empty()) return false;
    items.push_back(item);
    if (comma == std::string_view::npos) return true;
    s = s.substr(comma + 1);
  }
}

// Conditional jumps are kept apart because transfer gives them the short form; mnemonics()
// includes them as well.
const std::set<std::string>& jumps() {
  static const std::set<std::string> j = {"ja",  "jae",  "jb",  "jbe",  "jc",  "je",   "jg",  "jge",
                                          "jl",  "jle",  "jna", "jnae", "jnb", "jnbe", "jnc", "jne",
                                          "jng", "jnge", "jnl", "jnle", "jno", "jnp",  "jns", "jnz",
                                          "jo",  "jp",   "jpe", "jpo",  "js",  "jz"};
  return j;
}

// The instructions the translation accepts, in lower case. The same set makes these words reserved
// as names and lets pass 1 tell an instruction from a definition.
const std::set<std::string>& mnemonics() {
  static const std::set<std::string> m = [] {
    std::set<std::string> s = {
        "mov",   "add",   "sub",   "adc",    "sbb",   "imul",   "idiv",  "mul",
        "div",   "cwd",   "cbw",   "push",   "pop",   "pushf",  "popf",  "inc",
        "dec",   "neg",   "not",   "and",    "or",    "xor",    "cmp",   "test",
        "nop",   "call",  "jmp",   "int",    "xchg",  "ret",    "clc",   "stc",
        "cld",   "std",   "seta",  "setae",  "setb",  "setbe",  "setc",  "sete",
        "setg",  "setge", "setl",  "setle",  "setna", "setnae", "setnb", "setnbe",
        "setnc", "setne", "setng", "setnge", "setnl", "setnle", "setno", "setnp",
        "setns", "setnz", "seto",  "setp",   "setpe", "setpo",  "sets",  "setz"};
    s.insert(jumps().begin(), jumps().end());
    return s;
  }();
  return m;
}

// Register name -> size in bits.
int registerSize(const std::string& r) {
  static const std::unordered_map<std::string, int> regs = {
      {"al", 8},  {"ah", 8},  {"bl", 8},  {"bh", 8},  {"cl", 8},  {"ch", 8},  {"dl", 8},
      {"dh", 8},  {"ax", 16}, {"bx", 16}, {"cx", 16}, {"dx", 16}, {"si", 16}, {"di", 16},
      {"bp", 16}, {"sp", 16}, {"cs", 16}, {"ds", 16}, {"es", 16}, {"ss", 16}};
  auto it = regs.find(r);
  // Zero means "not a register", so callers can use the size as a test.
  return it == regs.end() ? 0 : it->second;
}

bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '$' ||
         c == '?';
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), isIdentChar);
}

// A MASM integer: decimal digits, hex digits starting with a digit and ending in h, or one
// character in single quotes.
std::optional<std::int64_t> parseNumber(std::string_view s) {
  // A quoted character has to be tried first, as '7' is the character code 55 and not the number
  // 7.
  if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') return static_cast<unsigned char>(s[1]);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The leading digit separates numbers from names: 0ffh is 255, while ffh is left to be looked up
  // as a symbol.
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
    // v is at most 2^40 before each digit, so the product stays far within 64 bits however many
    // digits follow.
    v = v * base + d;
    if (v > (std::int64_t{1} << 40))
      v = std::int64_t{1} << 40;  // clamp: only the range check reads it
  }
  return neg ? -v : v;
}

// A constant may be meant as signed or unsigned, so both ranges are allowed: 8 bits take -128 to
// 255, and 256 or -129 is refused.
bool fits(std::int64_t v, int bits) {
  return bits == 8 ? v >= -128 && v <= 255 : v >= -32768 && v <= 65535;
}

enum class SymKind { Data, Proc, Label, Extern };
// A symbol is filled in stages: collectSymbols sets the kind and what belongs to it, define the
// name and line, and link the nasm name. The emitting pass only reads it.
struct Symbol {
  std::string name;  // spelling of the definition
  SymKind kind;
  int line;
  int size = 0;      // Data: 1 or 2 bytes
  std::string proc;  // Label: the procedure it belongs to (lower case)
  bool isPublic = false;
  std::string nasm;  // the name in the nasm source
};

// The parser works on code; text is kept whole for error messages and for the source line shown
// beside the output.
struct Line {
  int number;
  std::string text;     // without the line end
  std::string code;     // without the comment, trimmed
  std::string comment;  // from ';' on, or empty
};

// A data definition's type word -> bytes per item.
int dataSize(const std::string& lw) {
  if (lw == "db" || lw == "byte") return 1;
  if (lw == "dw" || lw == "word" || lw == "sword") return 2;
  // Zero tells callers that the word does not start a data definition.
  return 0;
}

// A label at the start of a line: its name, and the rest of the line after the colon.
bool splitLabel(std::string_view code, std::string_view& name, std::string_view& rest) {
  size_t i = 0;
  while (i < code.size() && isIdentChar(code[i])) ++i;
  // The colon must follow the name directly. "extrn foo:proc" is therefore no label, since the
  // scan stops at the blank after extrn.
  if (i == 0 || i >= code.size() || code[i] != ':') return false;
  name = code.substr(0, i);
  rest = trim(code.substr(i + 1));
  return true;
}

// One source unit with its names. The lines own their text, so the views taken while parsing stay
// valid as long as the lines are left unchanged.
struct UnitState {
  std::string name;    // empty for the program
  std::string prefix;  // for the nasm names of its private symbols
  std::vector<Line> lines;
  std::unordered_map<std::string, Symbol> symbols;   // keyed by lower-case name
  std::vector<std::pair<std::string, int>> publics;  // lower-case name, line
  std::vector<std::string> externs;                  // lower-case names
};

// Made for a single run: the output, the entry, the stack total and the fixup counter build up and
// are not reset.
class Translator {
 public:
  explicit Translator(const std::vector<Unit>& units) {
    for (const Unit& u : units) {
      UnitState s;
      s.name = u.name;
      if (!u.name.empty()) {
        // The extension is dropped and the rest lowered, so a unit named Lib.asm gets the prefix
        // "lib.".
        std::string stem = u.name.substr(0, u.name.find('.'));
        s.prefix = lower(stem) + ".";
      }
      split(u.text, s.lines);
      units_.push_back(std::move(s));
    }
  }

  Translation run() {
    Translation t;
    bool ok = !units_.empty();
    // All units are collected before any linking, because an external may name a procedure of a
    // later unit.
    for (size_t u = 0; ok && u < units_.size(); ++u) ok = collectSymbols(units_[u]);
    ok = ok && link();
    emitHeader();
    for (size_t u = 0; ok && u < units_.size(); ++u) ok = emitUnit(units_[u]);
    // Any unit's end line may supply the entry, so its absence shows only after all have been
    // emitted. It is reported at the program's last line.
    if (ok && entry_.empty()) ok = fail(units_[0], lastLine(units_[0]), "no start address");
    if (!ok) {
      t.error = units_.empty() ? "nothing to translate" : error_;
      return t;
    }
    t.ok = true;
    t.nasm = out_.str();
    t.entry = entry_;
    t.stackSize = stackSize_ ? stackSize_ : 1024;
    // Only the program's variables are listed, without the leading '$' of their nasm names. They
    // are sorted because the map has no dependable order.
    for (const auto& [key, s] : units_[0].symbols)
      if (s.kind == SymKind::Data) t.variables.push_back(s.nasm.substr(1));
    std::sort(t.variables.begin(), t.variables.end());
    return t;
  }

 private:
  std::vector<UnitState> units_;
  std::unordered_map<std::string, std::pair<size_t, std::string>> publics_;  // name -> unit, nasm
  std::string error_;
  std::ostringstream out_;
  // Set from the end line that names a procedure, and kept without the '$'. Being nonempty, it
  // also bars a second start address.
  std::string entry_;
  // The sum over the .stack lines of all units; zero means there was none, and run then uses 1024.
  std::uint32_t stackSize_ = 0;
  // The section last written out, so that useSection adds a line only on a change.
  std::string section_;
  int fixups_ = 0;
  const UnitState* unit_ = nullptr;  // the unit being emitted

  // Lines are numbered from 1 without gaps, blank ones included, which lets lineAt use the number
  // as an index. A final newline adds no extra line: "a\nb\n" gives two.
  static void split(std::string_view text, std::vector<Line>& lines) {
    int n = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string_view raw =
          text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      Line l;
      l.number = ++n;
      l.text = std::string(raw);
      // The comment is cut at the first semicolon outside quotes, so strings keep theirs.
      size_t semi = findUnquoted(raw, ';');
      if (semi != std::string_view::npos) {
        l.comment = std::string(raw.substr(semi));
        raw = raw.substr(0, semi);
      }
      l.code = std::string(trim(raw));
      lines.push_back(std::move(l));
    }
  }

  static Line lastLine(const UnitState& u) {
    return Line{int(u.lines.size()), u.lines.empty() ? "" : u.lines.back().text, "", ""};
  }

  std::string where(const UnitState& u, const Line& l) const {
    return (u.name.empty() ? "" : u.name + " ") + "line " + std::to_string(l.number);
  }

  // Returns false so that a caller can report and give up in one statement. The unit is passed in
  // because unit_ is still null during collecting and linking.
  bool fail(const UnitState& u, const Line& l, const std::string& why) {
    error_ = where(u, l) + ": " + why + ": \"" + l.text + "\"";
    return false;
  }
  // Usable only once emitUnit has set unit_.
  bool fail(const Line& l, const std::string& why) { return fail(*unit_, l, why); }

  static bool isReserved(const std::string& lname) {
    static const std::set<std::string> words = {
        "_data",  "_text", "dgroup", "stack", "_bss",   "const",  "@data", "@code",
        "@stack", "proc",  "endp",   "end",   "extrn",  "public", "word",  "sword",
        "byte",   "ptr",   "dw",     "db",    "offset", "near",   "far",   "short"};
    return registerSize(lname) != 0 || mnemonics().count(lname) || words.count(lname);
  }

  // The caller fills in the kind and what goes with it; the name as spelled and the line are added
  // here. Nothing is stored on failure.
  bool define(UnitState& u, const Line& l, std::string_view name, Symbol s) {
    if (!isIdentifier(name)) return fail(u, l, "not a valid name");
    std::string key = lower(name);
    if (isReserved(key)) return fail(u, l, "the name " + std::string(name) + " is reserved");
    // Foo and FOO share one key and so clash. nasm does tell case apart, which is why later uses
    // print the stored nasm name and not their own spelling.
    auto it = u.symbols.find(key);
    if (it != u.symbols.end())
      return fail(u, l,
                  "the name " + std::string(name) + " is already defined on line " +
                      std::to_string(it->second.line) + " (names are not case-sensitive)");
    s.name = std::string(name);
    s.line = l.number;
    u.symbols[key] = std::move(s);
    return true;
  }

  // Pass 1: every name of the unit, so that uses may precede definitions, as the assembler
  // allows.
  bool collectSymbols(UnitState& u) {
    std::string proc;
    for (const Line& l : u.lines) {
      if (l.code.empty() || l.code[0] == '.') continue;
      std::string_view label, afterLabel;
      if (splitLabel(l.code, label, afterLabel)) {
        Symbol s{};
        s.kind = SymKind::Label;
        // Empty outside a procedure; transfer compares it with the procedure open at the jump.
        s.proc = proc;
        if (!define(u, l, label, s)) return false;
        continue;
      }
      std::string_view rest;
      std::string_view w1 = firstWord(l.code, rest);
      std::string lw1 = lower(w1);
      if (lw1 == "extrn" || lw1 == "public") {
        std::vector<std::string_view> items;
        if (!splitList(rest, items) || items.empty()) return fail(u, l, "empty name list");
        for (std::string_view item : items) {
          if (lw1 == "public") {
            if (!isIdentifier(item)) return fail(u, l, "not a valid name");
            // Only noted here, since the public line may come before the procedure it names; link
            // checks it.
            u.publics.emplace_back(lower(item), l.number);
            continue;
          }
          size_t colon = item.find(':');
          if (colon == std::string_view::npos) return fail(u, l, "extrn without a type");
          std::string type = lower(trim(item.substr(colon + 1)));
          if (type != "proc" && type != "near")
            return fail(u, l, "only procedures can be external");
          std::string_view name = trim(item.substr(0, colon));
          Symbol s{};
          s.kind = SymKind::Extern;
          if (!define(u, l, name, s)) return false;
          u.externs.push_back(lower(name));
        }
        continue;
      }
      // Instructions must be skipped before the second word is examined, or "mov byte ptr [di],10"
      // would count as a data definition named mov.
      if (mnemonics().count(lw1)) continue;
      std::string_view rest2;
      std::string lw2 = lower(firstWord(rest, rest2));
      Symbol s{};
      if (lw2 == "proc") {
        s.kind = SymKind::Proc;
        if (!define(u, l, w1, s)) return false;
        proc = lower(w1);
      } else if (lw2 == "endp") {
        // Only the label scope ends here; emitUnit checks that the name matches the open
        // procedure.
        proc.clear();
      } else if (int size = dataSize(lw2)) {
        s.kind = SymKind::Data;
        s.size = size;
        if (!define(u, l, w1, s)) return false;
      }
    }
    return true;
  }

  const Line& lineAt(const UnitState& u, int number) { return u.lines[size_t(number - 1)]; }

  // Names in the nasm source, and externals bound to the public procedures of other units.
  bool link() {
    // This first loop must finish for all units before externals are bound, so that the order of
    // the units does not matter.
    for (size_t k = 0; k < units_.size(); ++k) {
      UnitState& u = units_[k];
      for (const auto& [key, line] : u.publics) {
        auto it = u.symbols.find(key);
        if (it == u.symbols.end() || it->second.kind != SymKind::Proc)
          return fail(u, lineAt(u, line), "only procedures of this file can be public");
        it->second.isPublic = true;
      }
      // The public flags have to be set by now, as they decide the prefix. With prefix "lib.", a
      // private Loop becomes $lib.Loop and a public Print becomes $Print. The '$' makes nasm read
      // the word as a name even where it matches one of its own keywords.
      for (auto& [key, s] : u.symbols)
        s.nasm = "$" + (s.isPublic || k == 0 ? "" : u.prefix) + s.name;
      for (const auto& [key, line] : u.publics) {
        // emplace keeps the earlier entry, so a second declaration of the same public name fails,
        // also within one unit.
        auto [it, fresh] = publics_.emplace(key, std::make_pair(k, u.symbols[key].nasm));
        if (!fresh) return fail(u, lineAt(u, line), "also public in " + nameOf(it->second.first));
      }
    }
    for (size_t k = 0; k < units_.size(); ++k) {
      UnitState& u = units_[k];
      for (const std::string& key : u.externs) {
        Symbol& s = u.symbols[key];
        auto it = publics_.find(key);
        if (it == publics_.end() || it->second.first == k)
          return fail(u, lineAt(u, s.line), s.name + " is not a public procedure of another file");
        // The external takes over the nasm name of the definition, so its own upper or lower case
        // does not matter.
        s.nasm = it->second.second;
      }
      // Private names of the other units carry a prefix, so only the program's can meet a public
      // one.
      if (k != 0) continue;
      // The program's own names share the global space with the publics of the others.
      for (const auto& [key, s] : u.symbols)
        if (s.kind != SymKind::Extern && publics_.count(key) && !s.isPublic)
          return fail(u, lineAt(u, s.line),
                      s.name + " is also public in " + nameOf(publics_[key].first));
    }
    return true;
  }

  std::string nameOf(size_t unit) const {
    return units_[unit].name.empty() ? "the program" : units_[unit].name;
  }

  // Null if the current unit has no such name; a name of another unit is found only through an
  // extrn.
  const Symbol* lookup(std::string_view name) {
    auto it = unit_->symbols.find(lower(name));
    return it == unit_->symbols.end() ? nullptr : &it->second;
  }

  // Each output line carries its source line as a comment, padded to column 40 so that the listing
  // lines up.
  void put(const std::string& nasm, const Line& l) {
    out_ << nasm;
    if (nasm.size() < 40) out_ << std::string(40 - nasm.size(), ' ');
    out_ << " ; " << (unit_->name.empty() ? "" : unit_->name + " ") << l.number << ": " << l.text
         << "\n";
  }

  // Labels take no room, so the program's image is the same with them.
  void markLine(const Line& l) {
    if (unit_ == &units_[0]) out_ << "i16c.line." << l.number << ":\n";
  }

  void useSection(const std::string& s) {
    if (section_ == s) return;
    section_ = s;
    out_ << "        section " << s << "\n";
  }

  // One operand of an instruction; `bits` is the operand size the instruction works at.
  bool operand(const Line& l, const std::string& mn, std::string_view op, int bits,
               std::string& nasm, bool& fixup) {
    std::string lop = lower(op);
    // Registers and numbers are tried before names, and define refuses register names, so no
    // symbol can be hidden by one.
    if (registerSize(lop)) {
      nasm = lop;
      return true;
    }
    if (auto v = parseNumber(op)) {
      if (!fits(*v, bits)) return fail(l, "constant " + std::string(op) + " out of range");
      // The spelling is passed on because nasm reads the same forms, 0ffh and 'A' included; only a
      // leading plus is dropped.
      nasm = std::string(op[0] == '+' ? op.substr(1) : op);
      return true;
    }
    if (lop == "@data") {
      // The loader patches the last word before the fixup label, and in a mov the immediate is
      // what comes last.
      if (mn != "mov") return fail(l, "@data outside a mov");
      nasm = "0";
      fixup = true;
      return true;
    }
    std::string_view rest;
    std::string w = lower(firstWord(op, rest));
    if (w == "offset") {
      const Symbol* s = isIdentifier(rest) ? lookup(rest) : nullptr;
      if (!s) return fail(l, "undefined symbol " + std::string(rest));
      if (s->kind != SymKind::Data) return fail(l, "offset of something other than data");
      // In nasm a bare name is an address and brackets mean the contents, so the offset keyword
      // just disappears.
      nasm = s->nasm;
      return true;
    }
    // byte ptr / word ptr, then [reg], [reg+n], [reg-n] or a data name
    std::string_view m = op;
    std::string size;
    // nasm has no ptr, so "byte ptr [di]" is passed on as "byte [di]".
    if ((w == "word" || w == "byte") && !rest.empty()) {
      std::string_view after;
      if (lower(firstWord(rest, after)) != "ptr") return fail(l, "unrecognised operand");
      size = w + " ";
      m = after;
    }
    if (m.size() > 2 && m.front() == '[' && m.back() == ']') {
      std::string_view inside = trim(m.substr(1, m.size() - 2));
      // One register and at most one constant are accepted. In "[bp-4]" the sign is at index 2,
      // which gives bp and -4.
      size_t sign = inside.find_first_of("+-");
      std::string r = lower(trim(inside.substr(0, sign)));
      // These are the registers that can form an address on the 8086.
      if (r != "bx" && r != "si" && r != "di" && r != "bp")
        return fail(l, "unrecognised address " + std::string(m));
      std::string disp;
      if (sign != std::string_view::npos) {
        std::string_view d = trim(inside.substr(sign + 1));
        // The sign has already been taken off, so a second one, as in [bp--4], is refused. An
        // empty constant fails as a number before its first character is read.
        auto v = parseNumber(d);
        if (!v || d[0] == '+' || d[0] == '-' || *v > 0xFFFF)
          return fail(l, "unrecognised address " + std::string(m));
        // The constant is rewritten in decimal, so [bp+10h] becomes [bp+16].
        disp = std::string(1, inside[sign]) + std::to_string(*v);
      }
      nasm = size + "[" + r + disp + "]";
      return true;
    }
    if (isIdentifier(m)) {
      const Symbol* s = lookup(m);
      if (!s) return fail(l, "undefined symbol " + std::string(m));
      if (s->kind == SymKind::Data) {
        // nasm does not remember how a variable was declared, so the size is written out: a count
        // defined with dw is used as word [$count]. An explicit byte ptr or word ptr takes
        // precedence.
        if (size.empty()) size = s->size == 1 ? "byte " : "word ";
        nasm = size + "[" + s->nasm + "]";
        return true;
      }
      return fail(l, "code label " + s->name + " used as an operand");
    }
    return fail(l, "unrecognised operand");
  }

  // The operand size of an instruction: its first register, else its first sized memory operand.
  int operandBits(const std::string& mn, const std::vector<std::string_view>& ops) {
    // The interrupt number is a single byte, though no operand says so.
    if (mn == "int") return 8;
    // Registers come first because the other operand may have no size, as in "mov [bx],al". The
    // result sets the range for constants, so "mov al,300" is refused.
    for (auto op : ops)
      if (int r = registerSize(lower(op))) return r;
    for (auto op : ops) {
      std::string_view rest;
      std::string w = lower(firstWord(op, rest));
      if (w == "byte" && lower(firstWord(rest, rest)) == "ptr") return 8;
      if (w == "word" && lower(firstWord(rest, rest)) == "ptr") return 16;
      if (const Symbol* s = isIdentifier(op) ? lookup(op) : nullptr)
        if (s->kind == SymKind::Data) return s->size * 8;
    }
    // With nothing to go by, as in "push 10", the word size applies.
    return 16;
  }

  // jmp, call and the conditional jumps: one code label of the unit, or an external.
  bool transfer(const Line& l, const std::string& mn, const std::vector<std::string_view>& ops,
                const std::string& openProc) {
    if (ops.size() != 1) return fail(l, mn + " takes one operand");
    // Targets must be names. A register is an identifier too, but it cannot be defined, so "jmp
    // ax" ends as an undefined symbol.
    const Symbol* s = isIdentifier(ops[0]) ? lookup(ops[0]) : nullptr;
    if (!s) return fail(l, "undefined symbol " + std::string(ops[0]));
    if (s->kind == SymKind::Data) return fail(l, mn + " of a data label");
    // Only a call may leave the unit.
    if (mn != "call" && s->kind == SymKind::Extern) return fail(l, "jump to an external");
    // Labels are local to their procedure, as in assemblers that scope them.
    if (s->kind == SymKind::Label && s->proc != openProc)
      return fail(l, "the label " + s->name + " belongs to another procedure");
    markLine(l);
    // Short, as the 8086 has them; nasm would otherwise lengthen one that does not reach.
    std::string form = jumps().count(mn) ? mn + " short " : mn + " ";
    put("        " + form + s->nasm, l);
    return true;
  }

  bool instruction(const Line& l, const std::string& mn, std::string_view rest,
                   const std::string& openProc) {
    if (!mnemonics().count(mn)) return fail(l, "unknown instruction");
    std::vector<std::string_view> ops;
    if (!splitList(rest, ops)) return fail(l, "empty operand");
    // Jumps and calls branch off here because operand refuses code labels.
    if (mn == "jmp" || mn == "call" || jumps().count(mn)) return transfer(l, mn, ops, openProc);
    // The size is settled over all operands before the first is translated, since each constant is
    // checked against it.
    int bits = operandBits(mn, ops);
    std::string nasm = mn;
    bool fixup = false;
    for (size_t i = 0; i < ops.size(); ++i) {
      std::string t;
      if (!operand(l, mn, ops[i], bits, t, fixup)) return false;
      // A lone immediate (push 10) gets the word size the 16-bit segment gives it.
      if (mn == "push" && parseNumber(ops[i])) t = "word " + t;
      nasm += (i == 0 ? " " : ",") + t;
    }
    markLine(l);
    put("        " + nasm, l);
    // The label has to follow the instruction at once, as its position marks the end of the word
    // to patch.
    if (fixup) out_ << "i16c.fixup." << ++fixups_ << ":\n";
    return true;
  }

  bool data(const Line& l, const std::string& name, int size, std::string_view list) {
    std::vector<std::string_view> items;
    if (!splitList(list, items) || items.empty()) return fail(l, "empty data definition");
    // Pass 1 has defined every data name that reaches this point, so the lookup succeeds.
    const Symbol* s = lookup(name);
    // A lone question mark reserves space in the uninitialised section. Mixed with values, as in
    // "dw 1,?", it is refused below as an unrecognised item.
    if (items.size() == 1 && items[0] == "?") {
      useSection("dbss");
      put(s->nasm + ": " + (size == 1 ? "resb 1" : "resw 1"), l);
      return true;
    }
    std::string nasm = s->nasm + ": " + (size == 1 ? "db " : "dw ");
    for (size_t i = 0; i < items.size(); ++i) {
      std::string_view it = items[i];
      // Strings are for bytes: db 'abc' is passed on as it stands, whereas dw takes 'A' as the
      // number 65 and refuses 'AB'. An empty '' is refused for both.
      bool str = it.size() >= 2 && it.front() == '\'' && it.back() == '\'' &&
                 it.substr(1, it.size() - 2).find('\'') == std::string_view::npos;
      if (str && size == 1 && it.size() > 2) {
        // printable text only: nasm and MASM agree on nothing else
        for (char c : it)
          if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return fail(l, "unprintable character in a string");
      } else if (auto v = parseNumber(it)) {
        if (!fits(*v, size * 8)) return fail(l, "constant " + std::string(it) + " out of range");
      } else {
        return fail(l, "unrecognised data item " + std::string(it));
      }
      nasm += (i ? "," : "") + std::string(it);
    }
    useSection("dseg");
    put(nasm, l);
    return true;
  }

  // The sections get their attributes here, so later switches need only the name. align=16 puts
  // the data on a paragraph boundary, where a segment can start, vstart=0 counts its offsets from
  // zero, and vfollows=dseg carries them on into the uninitialised part.
  void emitHeader() {
    out_ << "; i16c program in nasm syntax: the code segment from 0, then the data segment from 0\n"
         << "; (initialised data, then the uninitialised words); the word before each\n"
         << "; i16c.fixup label takes the data segment's number when the image is loaded\n"
         << "        bits 16\n"
         << "        section .text\n"
         << "        section dseg align=16 follows=.text vstart=0\n"
         << "        section dbss nobits vfollows=dseg\n";
  }

  // Pass 2 for one unit. The symbols are complete, so this checks the order of the lines (model
  // first, code inside procedures, nothing after end) and writes each one out.
  bool emitUnit(const UnitState& u) {
    unit_ = &u;
    enum class Seg { None, Data, Code } seg = Seg::None;
    bool model = false, ended = false;
    std::string openProc;
    out_ << "; ---- " << (u.name.empty() ? "the program" : u.name) << "\n";
    // Forgetting the section makes the next line write it again, so each unit states its own
    // start. The cpu line below likewise keeps one unit's processor choice from carrying over to
    // the next.
    section_.clear();
    useSection(".text");
    out_ << "        cpu 8086\n";
    for (const Line& l : u.lines) {
      if (l.code.empty()) {
        if (!l.comment.empty()) out_ << l.comment << "\n";
        continue;
      }
      if (ended) return fail(l, "text after end");
      std::string_view code = l.code;
      std::string_view label, afterLabel;
      if (splitLabel(code, label, afterLabel)) {
        if (seg != Seg::Code || openProc.empty()) return fail(l, "label outside a procedure");
        useSection(".text");
        if (afterLabel.empty()) {
          put(lookup(label)->nasm + ":", l);
          continue;
        }
        // With an instruction on the same line, the label gets a line of its own and the rest goes
        // on through the checks below.
        out_ << lookup(label)->nasm << ":\n";
        code = afterLabel;
      }
      std::string_view rest;
      std::string w1(firstWord(code, rest));
      std::string lw1 = lower(w1);
      if (lw1[0] == '.') {
        if (lw1 == ".model") {
          // Exactly one .model is allowed, and apart from comments nothing may come before it.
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
          // Stack segments of several files are concatenated, as the linker does.
          stackSize_ += static_cast<std::uint32_t>(size);
          // Checked after each addition, so the total cannot wrap however many .stack lines there
          // are.
          if (stackSize_ > 0xFFFE) return fail(l, "bad stack size");
          put("; stack of " + std::to_string(size) + " bytes, set up by the loader", l);
        } else if (lw1 == ".8086" || lw1 == ".186" || lw1 == ".286" || lw1 == ".386" ||
                   lw1 == ".486" || lw1 == ".586" || lw1 == ".686") {
          if (!rest.empty()) return fail(l, "unexpected text after the directive");
          // Dropping the dot gives nasm's own directive: .386 becomes "cpu 386".
          put("        cpu " + lw1.substr(1), l);
        } else if (lw1 == ".data" && rest.empty()) {
          // No section is chosen yet, because data() picks one for each definition, depending on
          // whether it has values.
          seg = Seg::Data;
          put("; data segment", l);
        } else if (lw1 == ".code" && rest.empty()) {
          seg = Seg::Code;
          useSection(".text");
          put("; code segment", l);
        } else {
          return fail(l, "unknown directive");
        }
        continue;
      }
      if (!model) return fail(l, "text before .model");
      if (lw1 == "extrn" || lw1 == "public") {
        // link has already dealt with these names, so only a comment is left in the output.
        put("; " + lw1 + " " + std::string(rest), l);
        continue;
      }
      if (lw1 == "end") {
        if (!openProc.empty()) return fail(l, "end inside procedure " + openProc);
        ended = true;
        if (rest.empty()) {
          put("; end of " + nameOf(size_t(&u - units_.data())), l);
          continue;
        }
        const Symbol* s = lookup(rest);
        if (!s || s->kind != SymKind::Proc) return fail(l, "end must name a procedure");
        // entry_ is shared by all units, so only one of them may name a start address; the others
        // close with a plain end.
        if (!entry_.empty()) return fail(l, "a second start address");
        entry_ = s->nasm.substr(1);
        put("; entry point " + s->name, l);
        continue;
      }
      std::string_view rest2;
      // An instruction's operand may start with a type word: "mov byte ptr [di],10".
      std::string lw2 = mnemonics().count(lw1) ? "" : lower(firstWord(rest, rest2));
      if (lw2 == "proc") {
        if (seg != Seg::Code) return fail(l, "procedure outside the code segment");
        if (!openProc.empty()) return fail(l, "procedure inside procedure " + openProc);
        if (!rest2.empty() && lower(rest2) != "near") return fail(l, "only near procedures");
        openProc = lower(w1);
        put(lookup(w1)->nasm + ":", l);
        continue;
      }
      if (lw2 == "endp") {
        // Both names are in lower case here, so the closing one may differ in case from the
        // opening one.
        if (openProc != lw1 || !rest2.empty())
          return fail(l, "endp does not close the open procedure");
        openProc.clear();
        put("; end of procedure", l);
        continue;
      }
      if (int size = dataSize(lw2)) {
        if (seg != Seg::Data) return fail(l, "data definition outside the data segment");
        if (!data(l, w1, size, rest2)) return false;
        continue;
      }
      // Whatever is left must be an instruction, and those are allowed only inside a procedure.
      if (seg != Seg::Code || openProc.empty()) return fail(l, "instruction outside a procedure");
      useSection(".text");
      if (!instruction(l, lw1, rest, openProc)) return false;
    }
    if (!ended) return fail(lastLine(u), "no end line");
    // The program is emitted first, so this label sits between its code and that of the next unit.
    // The section is chosen again because the last lines may have been data.
    if (&u == &units_[0]) {
      useSection(".text");
      out_ << "i16c.program.end:\n";
    }
    return true;
  }
};

}  // namespace

Translation translate(const std::vector<Unit>& units) {
  return Translator(units).run();
}

Translation translate(std::string_view program) {
  // The program must come first and have an empty name, as unit 0 is what run, link and markLine
  // treat as the program.
  return translate({Unit{"", program}, Unit{kRuntimeName, runtimeSource()}});
}

}  // namespace i16c::harness
