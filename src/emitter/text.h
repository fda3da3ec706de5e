// The 16-byte texts that the peephole window holds and writes its lines from. Private to the
// emitter and the generator: only what makes them fast.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace i16c {

// A field as the window holds it, in 16 bytes: a text of up to kInline bytes in place (the bytes
// past it zero), or a longer one referred to by its address, with a "_" written in front of it
// where asked. Copying one is a single move, and comparing two that are held in place is two
// compares of whole words.
class alignas(16) Text {
 public:
  static constexpr std::size_t kMax = 40;  // the longest text of an instruction's field
  static constexpr std::size_t kInline = 15;
  // What may be read from the address a text is made from: that many bytes, or its size if
  // more.
  static constexpr std::size_t kReadable = 32;

  constexpr Text() = default;
  template <std::size_t N>
  consteval Text(const char (&s)[N]) : Text(held(std::string_view(s, N - 1))) {
    static_assert(N - 1 <= kInline, "a fixed text is held in place");
  }
  // A text of at most kInline bytes, held in place.
  static constexpr Text held(std::string_view s) {
    if (s.size() > kInline) tooLong();
    Text t;
    for (std::size_t i = 0; i < s.size(); ++i) t.b_[i] = s[i];
    t.b_[kInfo] = static_cast<char>(s.size());
    return t;
  }
  // The first n bytes of a word, the first in its lowest byte, and its bytes past them zero:
  // held in place as they are, with nothing to cut off.
  static Text word(std::uint64_t w, std::size_t n) {
    if (n > 8) [[unlikely]]
      tooLong();
    constexpr bool little = std::endian::native == std::endian::little;
    if constexpr (!little) w = __builtin_bswap64(w);
    const std::uint64_t hi = little ? std::uint64_t{n} << 56 : std::uint64_t{n};
    Text t;
    std::memcpy(t.b_, &w, 8);
    std::memcpy(t.b_ + 8, &hi, 8);
    return t;
  }
  // The n bytes at p, after a "_" with `underscore`, at most kMax in all. A text too long
  // to be held in place refers to p, which must then stay as it is while the text is in use.
  static Text at(const char* p, std::size_t n, bool underscore = false) {
    const std::size_t size = n + (underscore ? 1 : 0);
    if (size > kMax) [[unlikely]]
      tooLong();
    Text t;
    if (size <= kInline) [[likely]] {
      if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t lo, hi;
        std::memcpy(&lo, p, 8);
        std::memcpy(&hi, p + 8, 8);
        if (underscore) {
          hi = hi << 8 | lo >> 56;
          lo = lo << 8 | '_';
        }
        lo &= kKeep[size][0];
        hi = (hi & kKeep[size][1]) | std::uint64_t{size} << 56;
        std::memcpy(t.b_, &lo, 8);
        std::memcpy(t.b_ + 8, &hi, 8);
      } else {
        std::size_t i = 0;
        if (underscore) t.b_[i++] = '_';
        for (std::size_t j = 0; j < n; ++j) t.b_[i++] = p[j];
        t.b_[kInfo] = static_cast<char>(size);
      }
    } else {
      std::memcpy(t.b_, &p, sizeof p);
      t.b_[kInfo] = static_cast<char>(size | kRef | (underscore ? kUnderscore : 0));
    }
    return t;
  }

  constexpr std::size_t size() const { return info() & kSizeMask; }
  // The bytes of a text held in place, as a fixed text's are known when the program is compiled.
  constexpr std::string_view heldView() const { return {b_, referred() ? 0 : size()}; }
  constexpr bool empty() const { return size() == 0; }
  constexpr bool referred() const { return info() & kRef; }
  // The text as it lies, for one held in place or referred to without a "_" in front.
  std::string_view plain() const {
    if (!referred()) return {b_, size()};
    if (info() & kUnderscore) return {};
    return {address(), size()};
  }
  char front() const {
    if (!referred()) return b_[0];
    return (info() & kUnderscore) ? '_' : address()[0];
  }

  // Writes the text at p and returns its end. Up to kSlack bytes past the end may be written:
  // whole words of a text held in place, or of a referred one after its "_".
  static constexpr std::size_t kSlack = kReadable + 1 - (kInline + 1);
  [[gnu::always_inline]] char* write(char* p) const {
    if (!referred()) [[likely]] {
      std::memcpy(p, b_, 16);
      return p + size();
    }
    return writeReferred(p);
  }

  // A referred text whose bytes are copied to `room` (kMax bytes) and referred to there.
  Text movedTo(char* room) const {
    if (!referred()) return *this;
    const std::size_t n = size() - ((info() & kUnderscore) ? 1 : 0);
    std::memcpy(room, address(), n);
    Text t = *this;
    std::memcpy(t.b_, &room, sizeof room);
    return t;
  }

  friend bool operator==(const Text& a, const Text& b) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.b_, 8);
    std::memcpy(&a1, a.b_ + 8, 8);
    std::memcpy(&b0, b.b_, 8);
    std::memcpy(&b1, b.b_ + 8, 8);
    // One test for both words: whether two texts are alike is seldom predictable.
    if (((a0 ^ b0) | (a1 ^ b1)) == 0) return true;
    // Texts held in place are equal only bit for bit, and one held in place is shorter than
    // any referred to.
    if (!a.referred() || !b.referred() || a.size() != b.size()) return false;
    return sameReferred(a, b);
  }

 private:
  static constexpr std::size_t kInfo = 15;
  // For each size held in place, the bits of the two words that hold its bytes.
  static constexpr auto kKeep = [] {
    std::array<std::array<std::uint64_t, 2>, kInline + 1> keep{};
    for (std::size_t n = 0; n <= kInline; ++n) {
      keep[n][0] = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * n) - 1;
      keep[n][1] = n <= 8 ? 0 : (std::uint64_t{1} << 8 * (n - 8)) - 1;
    }
    return keep;
  }();
  static constexpr unsigned char kSizeMask = 0x3f, kUnderscore = 0x40, kRef = 0x80;
  static_assert(kMax <= kSizeMask);
  constexpr unsigned char info() const { return static_cast<unsigned char>(b_[kInfo]); }
  const char* address() const {
    const char* p;
    std::memcpy(&p, b_, sizeof p);
    return p;
  }
  char* writeReferred(char* p) const;
  static bool sameReferred(const Text& a, const Text& b);
  [[noreturn]] static void tooLong();
  char b_[16] = {};
};

}  // namespace i16c
