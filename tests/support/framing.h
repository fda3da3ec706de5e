// The five output files, and what every accepted program's three framing files hold.
#pragma once

#include <string>

namespace support {

// In the order they are joined.
inline const char* const kFiles[] = {"arx.cod", "kodikas.dat", "coda.cod", "kodikas.cod",
                                     "telik.cod"};

inline const std::string kArx = "      .model small\n      .stack 100h\n      .586\n";
inline const std::string kArxData = kArx + "; The Data Segment\n      .data\n";
inline const std::string kCoda =
    "; The Code Segment\n      .code\n      extrn _PrintInt:proc\n      extrn _ReadInt:proc\nmain "
    "proc\n";
inline const std::string kCodaData = kCoda + "      mov ax,@data\n      mov ds,ax\n";
inline const std::string kTelik =
    ";  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      end "
    "main\n";

inline bool isFraming(const std::string& file) {
  return file == "arx.cod" || file == "coda.cod" || file == "telik.cod";
}

// The text of a framing file; the data segment's lines come with variables only (a
// kodikas.dat that is not empty).
inline const std::string& framing(const std::string& file, bool data) {
  if (file == "arx.cod") return data ? kArxData : kArx;
  if (file == "coda.cod") return data ? kCodaData : kCoda;
  return kTelik;
}

}  // namespace support
