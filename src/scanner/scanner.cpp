#include "scanner/scanner.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace i16c {

namespace {

enum Class : unsigned char { Other, Blank, Letter, Digit, Single, Gt, Lt, Assign };

struct ClassTable {
  Class of[256];
  constexpr ClassTable() : of{} {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = Letter;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = Letter;
    for (int c = '0'; c <= '9'; ++c) of[c] = Digit;
    for (char c : {' ', '\t', '\f', '\r', '\n'}) of[static_cast<unsigned char>(c)] = Blank;
    for (char c : {'%', '(', ')', '*', '+', ',', '-', '/', ';', '{', '}'})
      of[static_cast<unsigned char>(c)] = Single;
    of['>'] = Gt;
    of['<'] = Lt;
    of['='] = Assign;
  }
};
constexpr ClassTable kClass;

// "Αγνωστος χαρακτηρας " in code page 737.
constexpr char kUnknown[] =
    "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";

// A terminal is read a line at a time, at most this much per read; anything else in large
// blocks.
constexpr std::size_t kReadLine = 8192;
constexpr std::size_t kReadBlock = std::size_t{1} << 16;
// The NUL after the bytes read, then room for the parser's fixed-size copy of a lexeme.
constexpr std::size_t kSlack = LEXEME_READ + 1;
// Reading ahead: blocks of this much (at least), this many of them read but not yet used up.
// A block this large goes to the listing's stream without a copy.
constexpr std::size_t kAheadBlock = std::size_t{1} << 19;
constexpr int kAheadBlocks = 3;
// A block ends early once it holds this many tokens or unknown characters.
constexpr std::size_t kAheadTokens = std::size_t{1} << 16;
constexpr std::size_t kAheadEvents = 1024;
constexpr std::size_t kFastMargin = 64;

[[noreturn]] void scannerFatal(const char* text) {
  throw Fatal{2, Fatal::Stream::Err, std::string(text) + "\n"};
}

// Eight bytes from p, the first in the lowest byte.
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  return w;
}

constexpr std::uint64_t word(std::string_view s) {
  std::uint64_t w = 0;
  for (std::size_t i = s.size(); i-- > 0;) w = w << 8 | static_cast<unsigned char>(s[i]);
  return w;
}

// The reserved words by a perfect hash of their first eight bytes (zero beyond the word).
constexpr unsigned keywordSlot(std::uint64_t w) { return static_cast<unsigned>((w * 0x587fd2803bab6c39u) >> 60); }
struct KeywordTable {
  std::uint64_t word[16];
  std::int16_t code[16];
  constexpr KeywordTable() : word{}, code{} {
    struct Entry {
      std::string_view text;
      int code;
    };
    constexpr Entry entries[] = {
        {"and", AND}, {"else", ELSE}, {"if", IF},     {"int", INT},     {"not", NOT},
        {"or", OR},   {"print", PRINT}, {"read", READ}, {"while", WHILE},
    };
    for (const Entry& e : entries) {
      const unsigned slot = keywordSlot(i16c::word(e.text));
      if (word[slot] != 0) throw "two reserved words in one slot";
      word[slot] = i16c::word(e.text);
      code[slot] = static_cast<std::int16_t>(e.code);
    }
  }
};
constexpr KeywordTable kKeywords;

// The code of the word of n letters and digits at p (16 bytes readable): a reserved word or ID.
// No reserved word is longer than five letters, so eight bytes decide.
inline int keywordOrId(const unsigned char* p, std::size_t n) {
  const std::uint64_t w = load64(p) & (n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1);
  const unsigned slot = keywordSlot(w);
  const unsigned hit = 0u - (kKeywords.word[slot] == w);
  return static_cast<int>((static_cast<unsigned>(kKeywords.code[slot]) & hit) | (ID & ~hit));
}

// The operators that may have a second character, by class and by what follows: anything
// else, '=' or '>'.
struct OperatorTable {
  std::int16_t code[8][3];
  constexpr OperatorTable() : code{} {
    code[Gt][0] = '>', code[Gt][1] = GE, code[Gt][2] = '>';
    code[Lt][0] = '<', code[Lt][1] = LE, code[Lt][2] = NE;
    code[Assign][0] = '=', code[Assign][1] = EQ, code[Assign][2] = '=';
  }
};
constexpr OperatorTable kOperators;

#if defined(__SSE2__)
// The classes of 64 bytes as bit masks, bit i for byte i.
struct Window {
  std::uint64_t blank = 0, letter = 0, digit = 0, single = 0, lt = 0, eq = 0, gt = 0;
};

inline Window classify(const unsigned char* p) {
  Window w;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // A range [lo, lo + n) moved to the bottom of the signed bytes, then one compare.
    auto in = [&](__m128i x, int lo, int n) {
      return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(-128 + n)),
                            _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo))));
    };
    const __m128i blank =
        _mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(_mm_or_si128(is('\t'), is('\r')), is('\f')));
    const __m128i letter = in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i digit = in(v, '0', 10);
    // % ( ) * + , - / ; { }: "()*+,-" is one range.
    const __m128i single = _mm_or_si128(_mm_or_si128(in(v, '(', 6), is('%')),
                                        _mm_or_si128(_mm_or_si128(is('/'), is(';')), _mm_or_si128(is('{'), is('}'))));
    auto bits = [&](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
    };
    w.blank |= bits(blank);
    w.letter |= bits(letter);
    w.digit |= bits(digit);
    w.single |= bits(single);
    w.lt |= bits(is('<'));
    w.eq |= bits(is('='));
    w.gt |= bits(is('>'));
  }
  return w;
}
#endif

// Why scan() stopped. p is then at the start of a lexeme.
enum class Stop {
  Full,     // the tokens fill the space given
  Need,     // the lexeme at p may go on past the bytes read
  Unknown,  // an unknown character at p
  TooLong,  // a token of more than 80 characters at p
  End,      // the end of input, its token given
};

// Scans the lexemes from p on, the bytes read ending at lim (a NUL there), each token into out.
// `more`: input may follow lim.
Stop scan(const unsigned char*& p, const unsigned char* const lim, const bool more, Lexeme*& out,
          Lexeme* const outEnd) {
  // Below this, white space and a token are whole, with the byte after them read.
  [[maybe_unused]] const unsigned char* const fastLim =
      lim - p > static_cast<std::ptrdiff_t>(kFastMargin) ? lim - kFastMargin : p;
  while (out != outEnd) {
#if defined(__SSE2__)
    // Away from the end of the bytes, 64 bytes at a time: where each token starts and ends
    // comes from bit masks of the byte classes, so nothing branches on how long a run is. A
    // window stops before a byte of no class (an unknown character, the NUL at lim), before a
    // token that may go on past it, and before "<==" and the like; the lexeme there goes on
    // below, one byte class at a time.
    while (p < fastLim) {
      const Window m = classify(p);
      const std::uint64_t word = m.letter | m.digit;
      const std::uint64_t runStart = word & ~(word << 1);
      // After the digits that begin a run, a letter begins an identifier.
      const std::uint64_t afterNumber = (m.digit + (runStart & m.digit)) & ~m.digit;
      const std::uint64_t op = m.lt | m.eq | m.gt;
      const std::uint64_t second = (op << 1) & (m.eq | (m.gt & (m.lt << 1)));  // of "<=" etc.
      const std::uint64_t other = ~(m.blank | word | m.single | op) | (second & (second << 1)) >> 1;
      const auto limit = static_cast<unsigned>(std::countr_zero(other | std::uint64_t{1} << 63));
      std::uint64_t starts =
          (runStart | (afterNumber & m.letter) | m.single | (op & ~second)) & ((std::uint64_t{1} << limit) - 1);
      // A token is taken if the byte after it is in the window and of a class.
      const unsigned stop = std::min(limit + 1, 63u);
      unsigned end = 0;  // of the last token taken
      while (starts != 0 && out != outEnd) {
        const auto i = static_cast<unsigned>(std::countr_zero(starts));
        starts &= starts - 1;
        const unsigned c = p[i];
        const Class k = kClass.of[c];
        const std::uint64_t run = k == Digit ? m.digit : word;
        const auto runLen = static_cast<unsigned>(std::countr_zero(~(run >> i) | std::uint64_t{1} << 63));
        const unsigned opLen = 1 + static_cast<unsigned>((second >> i >> 1) & 1);
        const unsigned len = k == Letter || k == Digit ? runLen : k == Single ? 1 : opLen;
        if (i + len >= stop) break;
        const int code = k == Letter ? keywordOrId(p + i, len)
                         : k == Digit ? int{DECIMCONST}
                         : k == Single ? static_cast<int>(c)
                                       : int{kOperators.code[k][(p[i + 1] == '=') | (p[i + 1] == '>') << 1]};
        *out++ = {reinterpret_cast<const char*>(p + i), static_cast<std::int16_t>(code),
                  static_cast<std::uint8_t>(len)};
        end = i + len;
      }
      if (end == 0) break;
      p += end;
    }
    if (out == outEnd) return Stop::Full;
#endif
    const unsigned c = *p;
    switch (kClass.of[c]) {
      case Blank: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Blank) ++q;
        if (q == lim && more) return Stop::Need;
        p = q;
        continue;
      }
      case Letter: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Letter || kClass.of[*q] == Digit) ++q;
        const auto n = static_cast<std::size_t>(q - p);
        if (n > TOKEN_TEXT_MAX) return Stop::TooLong;
        if (q == lim && more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(keywordOrId(p, n)),
                  static_cast<std::uint8_t>(n)};
        p = q;
        continue;
      }
      case Digit: {
        const unsigned char* q = p + 1;
        while (kClass.of[*q] == Digit) ++q;
        const auto n = static_cast<std::size_t>(q - p);
        if (n > TOKEN_TEXT_MAX) return Stop::TooLong;
        if (q == lim && more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), DECIMCONST, static_cast<std::uint8_t>(n)};
        p = q;
        continue;
      }
      case Single:
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(c), 1};
        ++p;
        continue;
      case Gt:
      case Lt:
      case Assign: {
        if (p + 1 == lim && more) return Stop::Need;
        // At the end of input the NUL after the bytes read matches no second character.
        const unsigned d = p[1];
        const int code = kOperators.code[kClass.of[c]][(d == '=') | (d == '>') << 1];
        const std::uint8_t n = code == static_cast<int>(c) ? 1 : 2;
        *out++ = {reinterpret_cast<const char*>(p), static_cast<std::int16_t>(code), n};
        p += n;
        continue;
      }
      case Other:
        if (p != lim) return Stop::Unknown;
        if (more) return Stop::Need;
        *out++ = {reinterpret_cast<const char*>(p), 0, 0};
        return Stop::End;
    }
  }
  return Stop::Full;
}

constexpr const char* kTooLong = "fatal error - token longer than 80 characters";
constexpr const char* kNoBuffer = "out of dynamic memory in yy_create_buffer()";
constexpr const char* kOverflow = "fatal error - scanner input buffer overflow";
constexpr const char* kReadFailed = "input in flex scanner failed";

// One read of at most n bytes into p: the count, 0 at the end of input; throws on a failure.
std::size_t readSome(int fd, char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, p, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd w{fd, POLLIN, 0};
      ::poll(&w, 1, -1);
      continue;
    }
    scannerFatal(kReadFailed);
  }
}


}  // namespace

// ---- reading ahead --------------------------------------------------------------------------

// Bytes read and their lexemes. The last lexeme, unless input ended, goes on in the next block
// and is carried over to it; so does whatever no longer fits the block's tokens or events.
struct Scanner::Block {
  // What stops the tokens at a point: the parser's thread meets it there.
  struct Event {
    std::size_t at;       // the index of the token it comes before
    const char* where;    // its place in the bytes
    const char* message;  // of the fatal error it is; null: an unknown character
  };
  std::vector<char> bytes;  // then a NUL, then slack
  std::size_t whole = 0;    // the bytes of the lexemes scanned
  std::unique_ptr<Lexeme[]> tokens{new Lexeme[kAheadTokens]};
  std::size_t tokenCount = 0;
  Event events[kAheadEvents];
  std::size_t eventCount = 0;
  bool last = false;  // nothing follows
};

struct Scanner::Ahead {
  int fd;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Block*> ready;  // scanned, in order
  std::vector<Block*> spare;
  bool quit = false;
  bool broken = false;  // the reader failed without a block to say so
  Block blocks[kAheadBlocks];
  std::thread reader;

  explicit Ahead(int in) : fd(in) {
    for (Block& b : blocks) spare.push_back(&b);
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead() {
    {
      std::lock_guard<std::mutex> g(lock);
      quit = true;
    }
    changed.notify_all();
    if (reader.joinable()) reader.join();
  }

  // The parser's side: the next block, waiting for it (null if there will be none); and the
  // one used up, given back.
  Block* take() {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return !ready.empty() || broken; });
    if (ready.empty()) return nullptr;
    Block* b = ready.front();
    ready.pop_front();
    return b;
  }
  void giveBack(Block* b) {
    {
      std::lock_guard<std::mutex> g(lock);
      spare.push_back(b);
    }
    changed.notify_all();
  }

  // The reader's side.
  Block* nextSpare() {
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return quit || !spare.empty(); });
    if (quit) return nullptr;
    Block* b = spare.back();
    spare.pop_back();
    return b;
  }
  void publish(Block* b) {
    {
      std::lock_guard<std::mutex> g(lock);
      ready.push_back(b);
    }
    changed.notify_all();
  }
  void run() {
    try {
      readAll();
    } catch (...) {
      {
        std::lock_guard<std::mutex> g(lock);
        broken = true;
      }
      changed.notify_all();
    }
  }
  void readAll();
};

// Reads and scans block after block. Whatever stops the scan (an error, the end of input) is
// the block's last event or token, and the reader stops there: the parser's thread raises it
// where the plain scanner would have, after everything before it.
void Scanner::Ahead::readAll() {
  std::vector<char> carry;  // what went on past the last block
  bool first = true;
  bool eof = false;
  for (;;) {
    Block* b = nextSpare();
    if (!b) return;
    b->tokenCount = b->eventCount = b->whole = 0;
    b->last = false;
    auto stopAt = [&](const char* where, const char* message) {
      b->events[b->eventCount++] = {b->tokenCount, where, message};
      b->last = true;
      publish(b);
    };
    std::size_t lim = carry.size();
    try {
      const std::size_t size = std::max(kAheadBlock, lim + kReadBlock) + kSlack;
      if (b->bytes.size() < size) b->bytes.resize(size);
    } catch (const std::bad_alloc&) {
      // Nothing of the carried bytes is in the listing yet, so nothing to scan.
      return stopAt(b->bytes.data(), first ? kNoBuffer : kOverflow);
    }
    if (lim != 0) std::memcpy(b->bytes.data(), carry.data(), lim);
    first = false;
    for (;;) {
      // Read the block full, then scan it.
      bool failed = false;
      try {
        while (!eof && lim < b->bytes.size() - kSlack) {
          const std::size_t got = readSome(fd, b->bytes.data() + lim, b->bytes.size() - kSlack - lim);
          if (got == 0) eof = true;
          lim += got;
        }
      } catch (const Fatal&) {
        failed = true;
      }
      b->bytes[lim] = '\0';
      const auto* const base = reinterpret_cast<const unsigned char*>(b->bytes.data());
      const unsigned char* p = base;
      Stop st;
      for (;;) {
        Lexeme* out = b->tokens.get() + b->tokenCount;
        st = scan(p, base + lim, !eof || failed, out, b->tokens.get() + kAheadTokens);
        b->tokenCount = static_cast<std::size_t>(out - b->tokens.get());
        if (st != Stop::Unknown || b->eventCount == kAheadEvents - 1) break;
        b->events[b->eventCount++] = {b->tokenCount, reinterpret_cast<const char*>(p), nullptr};
        ++p;
      }
      b->whole = static_cast<std::size_t>(p - base);
      const char* const at = reinterpret_cast<const char*>(p);
      if (st == Stop::TooLong) return stopAt(at, kTooLong);
      if (st == Stop::End) {
        b->last = true;
        return publish(b);
      }
      if (failed && st == Stop::Need) return stopAt(at, kReadFailed);
      if (b->whole != 0 || b->tokenCount != 0 || b->eventCount != 0) break;
      // Nothing whole: a run of white space longer than the block. Grow it and read on.
      try {
        b->bytes.resize(2 * (b->bytes.size() - kSlack) + kSlack);
      } catch (const std::bad_alloc&) {
        return stopAt(b->bytes.data(), kOverflow);
      }
    }
    try {
      carry.assign(b->bytes.data() + b->whole, b->bytes.data() + lim);
    } catch (const std::bad_alloc&) {
      return stopAt(b->bytes.data() + b->whole, kOverflow);
    }
    publish(b);
  }
}

// ---- the scanner ----------------------------------------------------------------------------

Scanner::Scanner(int fd, bool interactive, bool readAhead, Sink& echo)
    : fd_(fd), interactive_(interactive), readAhead_(readAhead), echo_(echo) {}

Scanner::~Scanner() = default;

void Scanner::unknownCharacter(const char* at) {
  echo_.put(std::string_view(kUnknown, sizeof kUnknown - 1));
  if (*at != 0) echo_.put(*at);  // "%s" of a NUL prints nothing
  echo_.put('\n');
  echoed_ = at + 1;
}

void Scanner::fill() {
  if (!started_) {
    started_ = true;
    // Reading ahead pays for a large file only, and must not wait on input that may never come.
    struct stat st;
    const off_t at = readAhead_ && !interactive_ ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    if (at >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size - at >= static_cast<off_t>(kAheadBlock)) {
      try {
        auto ahead = std::make_unique<Ahead>(fd_);
        ahead->reader = std::thread(&Ahead::run, ahead.get());
        ahead_ = std::move(ahead);
      } catch (const std::system_error&) {  // no thread: read as it comes
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (ahead_) fillAhead();
  else fillFromBuffer();
}

void Scanner::refill() {
  // Whatever moves or waits now, the listing is complete up to the current lexeme first.
  echoTo(buf_.data() + pos_);
  const std::size_t want = interactive_ ? kReadLine : kReadBlock;
  std::size_t cap = buf_.empty() ? 0 : buf_.size() - kSlack;
  // Keep the current lexeme; make room for one more read, moving or growing so that the
  // total work stays linear however long the lexeme.
  if (cap - lim_ < want) {
    if (pos_ >= cap / 2 && pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, lim_ - pos_);
      lim_ -= pos_;
      pos_ = 0;
    }
    if (cap - lim_ < want) {
      try {
        cap = std::max<std::size_t>(2 * cap, lim_ + want);
        buf_.resize(cap + kSlack);
      } catch (const std::bad_alloc&) {
        scannerFatal(buf_.empty() ? kNoBuffer : kOverflow);
      }
    }
  }
  echoed_ = buf_.data() + pos_;
  if (interactive_) echo_.flush();  // the listing shows each line as soon as it is entered
  std::size_t got;
  if (interactive_) {
    // A line at a time, so that each line is scanned as soon as it has been entered; what
    // came before a failed read is scanned before the failure is met.
    for (;;) {
      ssize_t n = 0;
      got = 0;
      while (got < want) {
        n = ::read(fd_, buf_.data() + lim_ + got, 1);
        if (n <= 0) break;
        if (buf_[lim_ + got++] == '\n') break;
      }
      if (got > 0 || n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd w{fd_, POLLIN, 0};
        ::poll(&w, 1, -1);
        continue;
      }
      scannerFatal(kReadFailed);
    }
  } else {
    got = readSome(fd_, buf_.data() + lim_, want);
  }
  if (got == 0) eof_ = true;
  lim_ += got;
  buf_[lim_] = '\0';
}

void Scanner::fillFromBuffer() {
  begin_ = next_ = end_ = batch_;
  Lexeme* out = batch_;
  if (buf_.empty()) refill();
  for (;;) {
    const auto* const base = reinterpret_cast<const unsigned char*>(buf_.data());
    const unsigned char* p = base + pos_;
    const Stop st = scan(p, base + lim_, !eof_, out, batch_ + kBatch);
    pos_ = static_cast<std::size_t>(p - base);
    // What needs more input or stops the tokens waits until the batch is used up.
    if (st == Stop::Full || st == Stop::End || out != batch_) break;
    if (st == Stop::Need) {
      refill();
      continue;
    }
    echoTo(buf_.data() + pos_);
    if (st == Stop::TooLong) scannerFatal(kTooLong);
    unknownCharacter(buf_.data() + pos_++);
  }
  end_ = out;
}

void Scanner::fillAhead() {
  begin_ = next_ = end_ = nullptr;
  for (;;) {
    if (!block_) {
      block_ = ahead_->take();
      if (!block_) scannerFatal(kReadFailed);
      token_ = event_ = 0;
      echoed_ = block_->bytes.data();
    }
    Block& b = *block_;
    const Lexeme* const tokens = b.tokens.get();
    if (event_ < b.eventCount && b.events[event_].at == token_) {
      const Block::Event& e = b.events[event_++];
      echoTo(e.where);
      if (e.message) scannerFatal(e.message);
      unknownCharacter(e.where);
      continue;
    }
    const std::size_t stop = event_ < b.eventCount ? b.events[event_].at : b.tokenCount;
    if (token_ < stop) {
      begin_ = next_ = tokens + token_;
      end_ = tokens + stop;
      token_ = stop;
      return;
    }
    if (b.last) {  // only the end of input is left: hand it over again
      begin_ = next_ = tokens + b.tokenCount - 1;
      end_ = next_ + 1;
      return;
    }
    echoTo(b.bytes.data() + b.whole);
    ahead_->giveBack(block_);
    block_ = nullptr;
  }
}

}  // namespace i16c
