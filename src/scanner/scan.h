// The scan of bytes in memory into tokens, shared by the scanner and its read-ahead thread, and
// the scanner's messages. Private to the scanner.
#pragma once
#include <cstddef>
#include <cstdint>

#include "scanner/scanner.h"

namespace i16c {

// Input is read in blocks of this much (a terminal a line at a time, up to kReadLine). Small,
// so that the block the kernel copies into is still in the caches from the scan of the one
// before: 64 KB cost about 2% more of a large run on one processor.
constexpr std::size_t kReadBlock = std::size_t{1} << 14;
constexpr std::size_t kReadLine = 8192;
// After the bytes read: the NUL that ends every run of letters, digits or blanks, then room for
// the parser's fixed-size copy of a lexeme.
constexpr std::size_t kSlack = LEXEME_READ + 1;

// Why scan() stopped. p is then at the start of a lexeme.
enum class Stop {
  Full,     // the tokens fill the space given
  Need,     // the lexeme at p may go on past the bytes read
  Unknown,  // an unknown character at p
  TooLong,  // a token of more than 80 characters at p
  End,      // the end of input, its token given
};

// How scan() classifies bytes in bulk: with the widest vectors the CPU has, or with SSE2 alone.
// The tokens are the same either way; tests try both.
enum class Vectors { Widest, Sse2 };

// Scans the lexemes from p on, the bytes read ending at lim (a NUL there), each token into out.
// `more`: input may follow lim.
Stop scan(const unsigned char*& p, const unsigned char* lim, bool more, Lexeme*& out,
          Lexeme* outEnd, Vectors vectors = Vectors::Widest);

// The fatal errors of the scanner; each one object, so that an event can be told by its address.
inline constexpr char kTooLong[] = "fatal error - token longer than 80 characters";
inline constexpr char kNoBuffer[] = "out of dynamic memory in yy_create_buffer()";
inline constexpr char kOverflow[] = "fatal error - scanner input buffer overflow";
inline constexpr char kReadFailed[] = "input in flex scanner failed";

// One of the messages above; kReadFailed has a function of its own.
[[noreturn]] void scannerFatal(const char* text);
// A read failed with `error` (0: not known).
[[noreturn]] void readFailed(int error);

// After a read of fd failed with `error`: returns when the read is worth trying again (it was
// interrupted, or fd had nothing yet and now has), throws otherwise.
void retryOrFail(int fd, int error);
// One read of at most n bytes into p: the count, 0 at the end of input; throws on a failure.
std::size_t readSome(int fd, char* p, std::size_t n);
// The same at `offset` in the file, whose own position stays where it is.
std::size_t readSomeAt(int fd, char* p, std::size_t n, std::uint64_t offset);

}  // namespace i16c
