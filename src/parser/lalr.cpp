// LR(0) item sets, then LALR(1) lookaheads by spontaneous generation and propagation over the
// kernels, then the action table. The grammar is small; clarity beats speed here.
#include "parser/lalr.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "parser/grammar.h"

namespace i16c {

namespace {

// Turns the rules of kRules into the tables the parse loop runs on, once, when automaton() is
// first called. Builder finds which nonterminals can be empty and what they can start with,
// numbers the states as it meets their kernels, and gathers lookaheads to fill the action and goto
// tables. deriveParseTables() then packs those into fixed-width rows of encoded steps. Each stage
// reads what the one before it left in the Builder or the Automaton, so the order is fixed, and a
// state's number is its index in every table.
constexpr int START_RULE = 0;       // S' -> program
constexpr int PROBE = TOKEN_LIMIT;  // the "#" lookahead of the propagation test
using Lookaheads = std::bitset<TOKEN_LIMIT + 1>;

// A rule with a dot before symbol `dot`, from 0 to length(rule); at length the rule is complete
// and can be reduced. The default ordering makes items usable as set and map keys, and puts lower
// rule numbers first.
struct Item {
  int rule, dot;
  auto operator<=>(const Item&) const = default;
};

int length(int rule) {
  return rule == START_RULE ? 1 : kRules[rule].length;
}
int symbolAt(int rule, int pos) {
  return rule == START_RULE ? int{program} : kRules[rule].rhs[pos];
}
bool isNonterminal(int s) {
  return s >= NT_BASE;
}

struct Builder {
  std::bitset<TOKEN_LIMIT + 1> first[NT_COUNT];
  bool nullable[NT_COUNT] = {};

  // kernels and transitions are indexed by state and grow together in stateFor(); stateOf is the
  // way back from a kernel to its number.
  std::vector<std::set<Item>> kernels;
  std::map<std::set<Item>, int> stateOf;
  std::vector<std::map<int, int>> transitions;  // symbol -> state

  // Repeats over all rules until a pass changes nothing, since a rule may use a nonterminal whose
  // set is still growing. The sets only gain members, so this ends.
  void computeFirst() {
    for (bool changed = true; changed;) {
      changed = false;
      for (int r = 1; r <= RULE_COUNT; ++r) {
        int a = kRules[r].lhs - NT_BASE;
        bool allNullable = true;
        // Goes on to the next symbol only while those before it can be empty. An empty rule skips
        // the loop with allNullable still true, which makes its left side nullable.
        for (int i = 0; i < kRules[r].length && allNullable; ++i) {
          int s = kRules[r].rhs[i];
          auto before = first[a];
          if (isNonterminal(s)) {
            first[a] |= first[s - NT_BASE];
            allNullable = nullable[s - NT_BASE];
          } else {
            first[a].set(static_cast<std::size_t>(s));
            allNullable = false;
          }
          changed |= before != first[a];
        }
        // A newly nullable symbol counts as a change: rules that contain it may now look past it
        // to their next symbol.
        if (allNullable && !nullable[a]) nullable[a] = changed = true;
      }
    }
  }

  // FIRST of rhs[pos..] followed by `tail`.
  Lookaheads firstOf(int rule, int pos, const Lookaheads& tail) const {
    Lookaheads out;
    for (int i = pos; i < length(rule); ++i) {
      int s = symbolAt(rule, i);
      if (!isNonterminal(s)) {
        out.set(static_cast<std::size_t>(s));
        return out;
      }
      out |= first[s - NT_BASE];
      if (!nullable[s - NT_BASE]) return out;
    }
    // Reached only when everything from pos on can be empty, or nothing is left, so what follows
    // the whole rule can come next too.
    return out | tail;
  }

  std::set<Item> closure0(const std::set<Item>& kernel) const {
    std::set<Item> items = kernel;
    std::vector<Item> work(kernel.begin(), kernel.end());
    while (!work.empty()) {
      Item it = work.back();
      work.pop_back();
      if (it.dot >= length(it.rule)) continue;
      int s = symbolAt(it.rule, it.dot);
      if (!isNonterminal(s)) continue;
      // Only a successful insert queues the item, so left-recursive rules don't loop.
      for (int r = 1; r <= RULE_COUNT; ++r)
        if (kRules[r].lhs == s && items.insert({r, 0}).second) work.push_back({r, 0});
    }
    return items;
  }

  // Like closure0(), but each added item also carries the tokens that may follow it. An item is
  // revisited whenever its set may have grown, until no set changes.
  std::map<Item, Lookaheads> closure1(const std::map<Item, Lookaheads>& kernel) const {
    std::map<Item, Lookaheads> items = kernel;
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& [it, la] : items) {
        if (it.dot >= length(it.rule)) continue;
        int s = symbolAt(it.rule, it.dot);
        if (!isNonterminal(s)) continue;
        Lookaheads follow = firstOf(it.rule, it.dot + 1, la);
        for (int r = 1; r <= RULE_COUNT; ++r) {
          if (kRules[r].lhs != s) continue;
          // May insert while the loop walks the same map: std::map keeps its iterators and
          // references valid. An item that lands behind the iterator is met in the next pass.
          Lookaheads& target = items[{r, 0}];
          if ((target | follow) != target) {
            target |= follow;
            changed = true;
          }
        }
      }
    }
    return items;
  }

  int stateFor(const std::set<Item>& kernel) {
    // The number offered is the next free index; emplace ignores it when the kernel is already
    // known and gives back the old state.
    auto [it, fresh] = stateOf.emplace(kernel, static_cast<int>(kernels.size()));
    if (fresh) {
      kernels.push_back(kernel);
      transitions.emplace_back();
    }
    return it->second;
  }

  void buildLr0() {
    // The start kernel must come first so that it becomes state 0. No transition leads back to it,
    // because every other kernel has its dots past the first symbol.
    stateFor({{START_RULE, 0}});
    // kernels grows inside the loop, so the size is read anew each time and the loop ends when no
    // new state turns up.
    for (std::size_t s = 0; s < kernels.size(); ++s) {
      std::map<int, std::set<Item>> next;
      for (const Item& it : closure0(kernels[s]))
        if (it.dot < length(it.rule)) next[symbolAt(it.rule, it.dot)].insert({it.rule, it.dot + 1});
      for (auto& [sym, kernel] : next) {
        int t = stateFor(kernel);
        transitions[s][sym] = t;
      }
    }
  }

  Automaton build() {
    computeFirst();
    buildLr0();
    const int n = static_cast<int>(kernels.size());

    // Lookaheads of kernel items, with the links along which they propagate.
    std::vector<std::map<Item, Lookaheads>> la(n);
    std::map<std::pair<int, Item>, std::vector<std::pair<int, Item>>> links;
    for (int s = 0; s < n; ++s) {
      for (const Item& k : kernels[s]) {
        la[s][k];
        Lookaheads probe;
        // Closing one kernel item with only the probe as lookahead splits the two cases: tokens
        // that appear come from the rules themselves, while a surviving probe shows that the
        // item's own lookaheads pass on to the moved item.
        probe.set(PROBE);
        for (auto& [it, set] : closure1({{k, probe}})) {
          if (it.dot >= length(it.rule)) continue;
          int t = transitions[s].at(symbolAt(it.rule, it.dot));
          Item moved{it.rule, it.dot + 1};
          Lookaheads spontaneous = set;
          spontaneous.reset(PROBE);
          la[t][moved] |= spontaneous;
          if (set.test(PROBE)) links[{s, k}].push_back({t, moved});
        }
      }
    }
    // Token code 0 is the end of input, the one lookahead that no rule supplies. It must be set
    // before the propagation below carries it on.
    la[0][{START_RULE, 0}].set(0);
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& [from, tos] : links)
        for (auto& [t, item] : tos) {
          Lookaheads& dst = la[t][item];
          Lookaheads merged = dst | la[from.first][from.second];
          if (merged != dst) {
            dst = merged;
            changed = true;
          }
        }
    }

    Automaton a;
    a.states = n;
    a.initial = 0;
    a.final = transitions[0].at(program);
    // Shifts are stored as state + 1 and reductions as minus the rule, so 0 is left for an error:
    // a shift to state 7 is 8, a reduction by rule 7 is -7.
    a.action.assign(static_cast<std::size_t>(n) * TOKEN_LIMIT, 0);
    a.gotos.assign(static_cast<std::size_t>(n) * NT_COUNT, -1);
    a.consistentRule.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < n; ++s) {
      bool shifts = false;
      for (auto [sym, t] : transitions[s]) {
        if (isNonterminal(sym)) {
          a.gotos[static_cast<std::size_t>(s * NT_COUNT + sym - NT_BASE)] =
              static_cast<std::int16_t>(t);
        } else {
          a.action[static_cast<std::size_t>(s * TOKEN_LIMIT + sym)] =
              static_cast<std::int16_t>(t + 1);
          shifts = true;
        }
      }
      std::set<int> reduceRules;
      for (auto& [it, set] : closure1(la[s])) {
        // The start rule gets no reduction; its end of input becomes the Accept step in
        // deriveParseTables().
        if (it.dot < length(it.rule) || it.rule == START_RULE) continue;
        reduceRules.insert(it.rule);
        for (int t = 0; t < TOKEN_LIMIT; ++t) {
          if (!set.test(static_cast<std::size_t>(t))) continue;
          std::int16_t& cell = a.action[static_cast<std::size_t>(s * TOKEN_LIMIT + t)];
          // The entry already there stays. Shifts were written first, so they win over reductions,
          // and among reductions the lower rule number wins, as the map is in item order.
          if (cell != 0)
            ++a.conflicts;
          else
            cell = static_cast<std::int16_t>(-it.rule);
        }
      }
      if (!shifts && reduceRules.size() == 1)
        a.consistentRule[static_cast<std::size_t>(s)] =
            static_cast<std::int16_t>(*reduceRules.begin());
    }
    deriveParseTables(a);
    return a;
  }

  static void deriveParseTables(Automaton& a) {
    const auto n = static_cast<std::size_t>(a.states);
    a.column.assign(TOKEN_LIMIT, 0);
    a.columns = 1;  // column 0: the tokens that are an error everywhere
    for (int t = 0; t < TOKEN_LIMIT; ++t) {
      for (std::size_t s = 0; s < n; ++s) {
        if (a.action[s * TOKEN_LIMIT + static_cast<std::size_t>(t)] != 0 || t == 0) {
          a.column[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(a.columns++);
          break;
        }
      }
    }
    a.noToken = NO_TOKEN;
    // The widths of Step's fields and of `next`.
    static_assert(NT_COUNT <= 32 && RULE_COUNT < 64);
    if (n > 256) throw std::length_error("more states than the parse tables can name");
    if (a.columns > NO_TOKEN || NT_COUNT > 1 << ROW_SHIFT)
      throw std::length_error("more columns than the parse tables' rows hold");
    a.rowShift = ROW_SHIFT;
    const auto shift = static_cast<std::size_t>(a.rowShift);

    std::vector<std::int16_t> skipGotos = a.gotos;
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t nt = 0; nt < NT_COUNT; ++nt) {
        std::int16_t& target = skipGotos[s * NT_COUNT + nt];
        // Each step goes to a nonterminal nearer the start symbol, so the walk ends.
        while (target >= 0) {
          const int r = a.consistentRule[static_cast<std::size_t>(target)];
          if (!r || kRules[r].length != 1 || kRules[r].action) break;
          const std::int16_t next =
              a.gotos[s * NT_COUNT + static_cast<std::size_t>(kRules[r].lhs - NT_BASE)];
          if (next < 0) break;
          target = next;
        }
      }
    }
    a.next.assign(n << shift, 0);
    for (std::size_t s = 0; s < n; ++s)
      for (std::size_t nt = 0; nt < NT_COUNT; ++nt)
        if (skipGotos[s * NT_COUNT + nt] >= 0)
          a.next[s << shift | nt] = static_cast<std::uint8_t>(skipGotos[s * NT_COUNT + nt]);

    auto encode = [](Step::Kind kind, int r) {
      const Rule& rule = kRules[r];
      return kind | static_cast<std::uint32_t>(r) << Step::RULE |
             static_cast<std::uint32_t>(rule.length) << Step::LENGTH |
             static_cast<std::uint32_t>(rule.lhs - NT_BASE) << Step::NONTERMINAL |
             (rule.action ? Step::ACTION : 0) | (isUnitKind(rule.kind) ? Step::UNIT : 0);
    };
    auto reduce = [&](int r) {
      const Rule& rule = kRules[r];
      if (rule.length == 1 && !rule.action && rule.lhs != program && !isUnitKind(rule.kind))
        return Step::Chain | static_cast<std::uint32_t>(rule.lhs - NT_BASE) << Step::NONTERMINAL;
      return encode(Step::Reduce, r);
    };
    auto push = [](Step::Kind kind, int state) {
      return kind | static_cast<std::uint32_t>(state) << ROW_SHIFT << Step::STATE;
    };
    a.step.assign(n << shift, Step::Error);
    for (std::size_t s = 0; s < n; ++s) {
      std::uint32_t* row = a.step.data() + (s << shift);
      if (const int r = a.consistentRule[s]) {
        for (int c = 0; c < a.columns; ++c) row[c] = reduce(r);
        row[a.noToken] = reduce(r);
        continue;
      }
      row[a.noToken] = Step::Read;
      for (std::size_t t = 0; t < TOKEN_LIMIT; ++t) {
        const std::size_t c = a.column[t];
        if (c == 0) continue;
        const int act = a.action[s * TOKEN_LIMIT + t];
        if (act > 0) {
          const int target = act - 1;
          const int r = a.consistentRule[static_cast<std::size_t>(target)];
          if (!r)
            row[c] = push(Step::ShiftRead, target);
          else if (kRules[r].length == 0)
            row[c] = push(Step::Shift, target);
          else
            row[c] = encode(Step::ShiftReduce, r);
        } else if (act < 0) {
          row[c] = reduce(-act);
        } else if (t == 0 && static_cast<int>(s) == a.final) {
          row[c] = Step::Accept;
        }
      }
    }

    // Each goto's row: the walk the parse loop would make through the chain states from there,
    // done once for every column.
    a.gotoRow.assign(n << shift, 0);
    std::map<std::vector<std::uint64_t>, std::uint16_t> rowOf;
    const std::size_t width = std::size_t{1} << shift;
    std::vector<std::uint64_t> row(width);
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t nt = 0; nt < NT_COUNT; ++nt) {
        if (skipGotos[b * NT_COUNT + nt] < 0) continue;
        for (std::size_t c = 0; c < width; ++c) {
          std::uint32_t s = a.next[b << shift | nt];
          std::uint32_t e = a.step[s << shift | c];
          while ((e & Step::KIND) == Step::Chain) {
            s = a.next[b << shift | (e >> Step::NONTERMINAL & 31)];
            e = a.step[s << shift | c];
          }
          row[c] = std::uint64_t{s} << shift << 32 | e;
        }
        auto [it, fresh] = rowOf.emplace(row, static_cast<std::uint16_t>(rowOf.size()));
        if (fresh) a.then.insert(a.then.end(), row.begin(), row.end());
        a.gotoRow[b << shift | nt] = static_cast<std::uint16_t>(it->second << shift);
      }
    }
    if (a.then.size() >> shift > 64) throw std::length_error("more goto rows than a step can name");

    // A token that its state reduces at once by a rule of one symbol leaves the stack where it
    // was, so the goto that follows is known with the step. The entries of `then` are the steps
    // of their states, so they follow.
    for (std::size_t s = 0; s < n; ++s) {
      for (std::size_t c = 0; c < width; ++c) {
        std::uint32_t& e = a.step[s << shift | c];
        if ((e & Step::KIND) != Step::ShiftReduce || (e >> Step::LENGTH & 7) != 1) continue;
        const std::uint32_t start = a.gotoRow[s << shift | (e >> Step::NONTERMINAL & 31)];
        const std::uint32_t row = start >> shift;
        const std::uint64_t t = a.then[start | static_cast<std::uint32_t>(a.noToken)];
        const bool reads = static_cast<std::uint32_t>(t) == Step::Read;
        e = (e & ~Step::KIND) | Step::ShiftGoto | row << Step::ROW | (reads ? Step::READS : 0);
      }
    }
    for (std::size_t i = 0; i < a.then.size(); ++i) {
      std::uint64_t& t = a.then[i];
      t = (t >> 32) << 32 | a.step[(t >> 32) | (i & (width - 1))];
    }
  }
};

}  // namespace

// The local static is built on the first call, and C++ makes concurrent first callers wait for it.
// If build() throws, nothing is kept and the next call tries again.
const Automaton& automaton() {
  static const Automaton a = Builder{}.build();
  return a;
}

}  // namespace i16c
