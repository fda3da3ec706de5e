#include "scanner/scanner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/lexical.h"
#include "scanner/read_ahead.h"
#include "scanner/scan.h"

namespace i16c {

namespace {

// "Αγνωστος χαρακτηρας " in code page 737.
constexpr char kUnknown[] =
    "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";

}  // namespace

struct Scanner::Impl {
  static constexpr std::size_t kBatch = 512;
  struct Batch {
    const Lexeme* begin;
    const Lexeme* end;
  };

  Impl(int fd, const ScanOptions& o, Sink& echo)
      : fd(fd),
        interactive(o.interactive),
        readAhead(o.readAhead),
        positions(o.positions),
        warnings(o.warnings),
        name(o.name),
        echo(echo),
        origin(o.origin),
        part(o.part),
        stopAt(o.stopAt),
        bytesAt(o.part ? o.from : 0),
        counted(bytesAt),
        lineStart(bytesAt) {}

  Batch fill();
  Batch fillFromBuffer();
  Batch fillAhead();
  void refill();
  void echoTo(const char* at) {
    if (at > echoed && !handedOff) {
      echo.put(std::string_view(echoed, static_cast<std::size_t>(at - echoed)));
      echoed = at;
    }
  }
  void unknownCharacter(const char* at);  // its line in the listing, which skips it
  [[noreturn]] void tooLong(const char* at);
  // The bytes that tokens point into now.
  const char* bytes() const {
    if (ahead) return block ? block->bytes.data() : nullptr;
    return buf.data();
  }
  // The place of `at`, in the current bytes and not before the last place asked for.
  SourcePos positionAt(const char* at);

  int fd;
  bool interactive;
  bool readAhead;
  bool positions;
  Sink* warnings;
  std::string_view name;
  Sink& echo;
  std::int64_t origin;
  bool part;
  std::uint64_t stopAt;
  bool handedOff = false;  // the listing is complete; the bytes of the rest were echoed
  Lexeme marker{};
  const char* echoed = nullptr;  // the end of what the listing holds, in the current bytes
  bool started = false;

  // Read here, a block at a time, when nothing reads ahead: the bytes read, then a NUL at lim
  // that ends every run of letters, digits or blanks, then slack for LEXEME_READ.
  std::vector<char> buf;
  std::size_t pos = 0;  // start of the first lexeme not yet scanned
  std::size_t lim = 0;  // end of the bytes read
  bool eof = false;
  Lexeme batch[kBatch];

  std::unique_ptr<ReadAhead> ahead;
  AheadBlock* block = nullptr;  // the one being handed over
  std::size_t token = 0;        // its next token not yet handed over
  std::size_t event = 0;        // and its next event

  // Positions, as offsets in the whole input: newlines are counted up to `counted`; the
  // current bytes begin at `bytesAt`.
  std::uint64_t bytesAt = 0;
  std::uint64_t counted = 0;
  std::uint64_t lineStart = 0;
  std::uint32_t line = 1;
};

Scanner::Scanner(int fd, const ScanOptions& options, Sink& echo)
    : impl_(std::make_unique<Impl>(fd, options, echo)) {}

Scanner::~Scanner() = default;

void Scanner::fill() {
  // Should the fill raise an error, nothing of a batch is handed over.
  begin_ = next_ = end_ = nullptr;
  const Impl::Batch b = impl_->fill();
  begin_ = next_ = b.begin;
  end_ = b.end;
}

void Scanner::syncListing() {
  if (next_ != begin_) impl_->echoTo(next_[-1].text + next_[-1].len);
}

SourcePos Scanner::position(const Lexeme& token) {
  return impl_->positionAt(token.text);
}

std::uint64_t Scanner::offset(const Lexeme& token) const {
  return impl_->bytesAt + static_cast<std::uint64_t>(token.text - impl_->bytes());
}

void Scanner::echoInputTo(std::uint64_t end) {
  Impl& m = *impl_;
  m.echoTo(m.marker.text);
  std::uint64_t at = offset(m.marker);
  // Small: a larger block given back would raise the size from which the allocator maps
  // blocks, and the blocks it hands out later would then stay with it after use.
  std::vector<char> piece(std::size_t{64} << 10);
  while (at < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
    const std::size_t got =
        readSomeAt(m.fd, piece.data(), want, static_cast<std::uint64_t>(m.origin) + at);
    if (got == 0) readFailed(0);  // the file is shorter than when it was read
    m.echo.putBlock(std::string_view(piece.data(), got));
    at += got;
  }
  m.handedOff = true;
}

SourcePos Scanner::Impl::positionAt(const char* at) {
  const char* const base = bytes();
  const char* p = base + (counted - bytesAt);
  while (p < at) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(at - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    ++line;
    lineStart = bytesAt + static_cast<std::uint64_t>(p - base);
  }
  counted = bytesAt + static_cast<std::uint64_t>(at - base);
  const std::uint64_t column = counted - lineStart + 1;
  return {line, static_cast<std::uint32_t>(std::min<std::uint64_t>(column, UINT32_MAX))};
}

void Scanner::Impl::unknownCharacter(const char* at) {
  // A part's listing is the bytes as they are: a line of the listing in their place is not
  // what it can hand over.
  if (part) throw Fatal{1, Fatal::Stream::Err, "unknown character in a part of the input\n"};
  echoed = at + 1;
  if (warnings) {
    const SourcePos pos = positionAt(at);
    const auto c = static_cast<unsigned char>(*at);
    std::string w(name);
    w += ':' + std::to_string(pos.line) + ':' + std::to_string(pos.column) +
         ": warning: unknown character ";
    if (c == '\'' || c == '\\') {
      w += "'\\";
      w += static_cast<char>(c);
      w += '\'';
    } else if (c > ' ' && c < 0x7F) {
      w += '\'';
      w += static_cast<char>(c);
      w += '\'';
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      w += "'\\x";
      w += kHex[c >> 4];
      w += kHex[c & 15];
      w += '\'';
    }
    w += " ignored\n";
    warnings->put(w);
    if (interactive) warnings->flush();
    return;
  }
  echo.put(std::string_view(kUnknown, sizeof kUnknown - 1));
  if (*at != 0) echo.put(*at);  // "%s" of a NUL prints nothing
  echo.put('\n');
}

void Scanner::Impl::tooLong(const char* at) {
  Fatal f{2, Fatal::Stream::Err, std::string(kTooLong) + "\n"};
  f.brief = lex::kClass.of[static_cast<unsigned char>(*at)] == lex::Digit
                ? "constant longer than 80 characters"
                : "name longer than 80 characters";
  if (positions) {
    f.place = Fatal::Place::Source;
    f.pos = positionAt(at);
  }
  throw f;
}

Scanner::Impl::Batch Scanner::Impl::fill() {
  if (!started) {
    started = true;
    if (part) {
      ahead = ReadAhead::startAt(fd, static_cast<std::uint64_t>(origin) + bytesAt);
      if (!ahead) scannerFatal(kNoBuffer);
    } else if (readAhead && !interactive) {
      ahead = ReadAhead::start(fd);
    }
  }
  return ahead ? fillAhead() : fillFromBuffer();
}

void Scanner::Impl::refill() {
  // Whatever moves or waits now, the listing is complete up to the current lexeme first, and
  // so is the count of lines.
  echoTo(buf.data() + pos);
  if (positions) positionAt(buf.data() + pos);
  const std::size_t want = interactive ? kReadLine : kReadBlock;
  std::size_t cap = buf.empty() ? 0 : buf.size() - kSlack;
  // Keep the current lexeme; make room for one more read, moving or growing so that the
  // total work stays linear however long the lexeme.
  if (cap - lim < want) {
    if (pos >= cap / 2 && pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, lim - pos);
      lim -= pos;
      bytesAt += pos;
      pos = 0;
    }
    if (cap - lim < want) {
      try {
        cap = std::max<std::size_t>(2 * cap, lim + want);
        buf.resize(cap + kSlack);
      } catch (const std::bad_alloc&) {
        scannerFatal(buf.empty() ? kNoBuffer : kOverflow);
      }
    }
  }
  echoed = buf.data() + pos;
  if (interactive) echo.flush();  // the listing shows each line as soon as it is entered
  std::size_t got;
  if (interactive) {
    // A line at a time, so that each line is scanned as soon as it has been entered; what
    // came before a failed read is scanned before the failure is met.
    for (;;) {
      ssize_t n = 0;
      got = 0;
      while (got < want) {
        n = ::read(fd, buf.data() + lim + got, 1);
        if (n <= 0) break;
        if (buf[lim + got++] == '\n') break;
      }
      if (got > 0 || n == 0) break;
      retryOrFail(fd, errno);
    }
  } else {
    got = readSome(fd, buf.data() + lim, want);
  }
  if (got == 0) eof = true;
  lim += got;
  buf[lim] = '\0';
}

Scanner::Impl::Batch Scanner::Impl::fillFromBuffer() {
  Lexeme* out = batch;
  if (buf.empty()) refill();
  for (;;) {
    const auto* const base = reinterpret_cast<const unsigned char*>(buf.data());
    const unsigned char* p = base + pos;
    const Stop st = scan(p, base + lim, !eof, out, batch + kBatch);
    pos = static_cast<std::size_t>(p - base);
    // What needs more input or stops the tokens waits until the batch is used up.
    if (st == Stop::Full || st == Stop::End || out != batch) break;
    if (st == Stop::Need) {
      refill();
      continue;
    }
    echoTo(buf.data() + pos);
    if (st == Stop::TooLong) tooLong(buf.data() + pos);
    unknownCharacter(buf.data() + pos++);
  }
  return {batch, out};
}

Scanner::Impl::Batch Scanner::Impl::fillAhead() {
  for (;;) {
    if (!block) {
      block = ahead->take();
      if (!block) readFailed(0);
      token = event = 0;
      echoed = block->bytes.data();
    }
    AheadBlock& b = *block;
    const Lexeme* const tokens = b.tokens.get();
    if (event < b.eventCount && b.events[event].at == token) {
      const AheadBlock::Event& e = b.events[event++];
      echoTo(e.where);
      if (e.message == kTooLong) tooLong(e.where);
      if (e.message) scannerFatal(e.message);
      unknownCharacter(e.where);
      continue;
    }
    std::size_t stop = event < b.eventCount ? b.events[event].at : b.tokenCount;
    if (stopAt != UINT64_MAX && token < b.tokenCount) {
      // The first token at or after the stop, if it is in this block.
      const std::uint64_t at = stopAt > bytesAt ? stopAt - bytesAt : 0;
      const Lexeme* const t =
          std::partition_point(tokens + token, tokens + b.tokenCount, [&](const Lexeme& x) {
            return static_cast<std::uint64_t>(x.text - b.bytes.data()) < at;
          });
      const auto j = static_cast<std::size_t>(t - tokens);
      if (j == token) {
        stopAt = UINT64_MAX;
        marker = {t->text, AND, 0};
        return {&marker, &marker + 1};
      }
      if (j < stop) stop = j;
    }
    if (token < stop) {
      const std::size_t first = token;
      token = stop;
      return {tokens + first, tokens + stop};
    }
    if (b.last)
      return {tokens + b.tokenCount - 1, tokens + b.tokenCount};  // the end of input, again
    echoTo(b.bytes.data() + b.whole);
    if (positions) positionAt(b.bytes.data() + b.whole);
    bytesAt += b.whole;  // the next block begins with what this one carried over
    ahead->giveBack(block);
    block = nullptr;
  }
}

}  // namespace i16c
