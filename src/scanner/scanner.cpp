#include "scanner/scanner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace i16c {

namespace {

enum Class : unsigned char { Other, Letter, Digit, Blank, Single, Gt, Lt, Assign };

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

struct Keyword {
  std::string_view text;
  int code;
};
constexpr Keyword kKeywords[] = {
    {"and", AND}, {"else", ELSE}, {"if", IF},     {"int", INT},     {"not", NOT},
    {"or", OR},   {"print", PRINT}, {"read", READ}, {"while", WHILE},
};

// "Αγνωστος χαρακτηρας " in code page 737.
constexpr char kUnknown[] =
    "\x80\x9A\xA4\xE0\xA9\xAB\xA6\xAA\x20\xAE\x98\xA8\x98\xA1\xAB\x9E\xA8\x98\xAA\x20";

constexpr std::size_t kReadMax = 8192;

[[noreturn]] void scannerFatal(const char* text) {
  throw Fatal{2, Fatal::Stream::Err, std::string(text) + "\n"};
}

}  // namespace

int lookupKeyword(std::string_view lexeme) {
  // Most identifiers differ from every keyword in length or first letter.
  if (lexeme.size() < 2 || lexeme.size() > 5) return ID;
  for (const Keyword& k : kKeywords)
    if (k.text[0] == lexeme[0] && k.text == lexeme) return k.code;
  return ID;
}

void Scanner::refill() {
  // Keep the current lexeme; make room for one more read, moving or growing so that the
  // total work stays linear however long the lexeme.
  if (buf_.size() - lim_ < kReadMax) {
    if (pos_ >= buf_.size() / 2 && pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, lim_ - pos_);
      lim_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() - lim_ < kReadMax) {
      try {
        buf_.resize(std::max<std::size_t>(2 * buf_.size(), lim_ + kReadMax));
      } catch (const std::bad_alloc&) {
        scannerFatal(buf_.empty() ? "out of dynamic memory in yy_create_buffer()"
                                  : "fatal error - scanner input buffer overflow");
      }
    }
  }
  if (interactive_) echo_.flush();  // the listing shows each line as soon as it is entered
  for (;;) {
    ssize_t n;
    if (interactive_) {
      // A line at a time, so that each line is scanned as soon as it has been entered.
      std::size_t got = 0;
      while (got < kReadMax) {
        n = ::read(fd_, buf_.data() + lim_ + got, 1);
        if (n <= 0) break;
        if (buf_[lim_ + got++] == '\n') break;
      }
      if (got > 0) n = static_cast<ssize_t>(got);
    } else {
      n = ::read(fd_, buf_.data() + lim_, kReadMax);
    }
    if (n > 0) {
      lim_ += static_cast<std::size_t>(n);
      return;
    }
    if (n == 0) {
      eof_ = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    scannerFatal("input in flex scanner failed");
  }
}

int Scanner::peekSlow(std::size_t i) {
  while (pos_ + i >= lim_) {
    if (eof_) return -1;
    refill();
  }
  return static_cast<unsigned char>(buf_[pos_ + i]);
}

void Scanner::take(std::size_t n, ParseValue* value) {
  std::string_view lexeme(buf_.data() + pos_, n);
  echo_.put(lexeme);
  if (value) {
    std::memcpy(value->text, lexeme.data(), n);
    value->text[n] = '\0';
  }
  pos_ += n;
}

int Scanner::nextToken(ParseValue& value) {
  for (;;) {
    int c = peek(0);
    if (c < 0) return 0;
    std::size_t n = 1;
    switch (kClass.of[c]) {
      case Digit:
      case Letter: {
        const bool word = kClass.of[c] == Letter;
        for (int d; (d = peek(n)) >= 0 &&
                    (kClass.of[d] == Digit || (word && kClass.of[d] == Letter));) {
          if (++n > TOKEN_TEXT_MAX) scannerFatal("fatal error - token longer than 80 characters");
        }
        if (!word) {
          take(n, &value);
          return DECIMCONST;
        }
        int code = lookupKeyword({buf_.data() + pos_, n});
        if (code == ID) {
          take(n, &value);
        } else {
          take(n, nullptr);
          value.code = static_cast<std::int16_t>(code);
        }
        return code;
      }
      case Blank:
        while (peek(n) >= 0 && kClass.of[peek(n)] == Blank) ++n;
        take(n, nullptr);
        continue;
      case Single:
        take(1, &value);
        return c;
      case Gt:
        if (peek(1) == '=') {
          take(2, &value);
          return GE;
        }
        take(1, &value);
        return c;
      case Lt:
        if (peek(1) == '=') {
          take(2, &value);
          return LE;
        }
        if (peek(1) == '>') {
          take(2, &value);
          return NE;
        }
        take(1, &value);
        return c;
      case Assign:
        if (peek(1) == '=') {
          take(2, &value);
          return EQ;
        }
        take(1, &value);
        return c;
      case Other:
        echo_.put(std::string_view(kUnknown, sizeof kUnknown - 1));
        if (c != 0) echo_.put(static_cast<char>(c));  // "%s" of a NUL prints nothing
        echo_.put('\n');
        ++pos_;
        continue;
    }
  }
}

}  // namespace i16c
