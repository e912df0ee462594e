// Reading a fuzz input as a sequence of small choices; past its end every read gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct FuzzBytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  FuzzBytes(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}

  bool Done() const { return at >= size; }

  uint8_t Byte() { return at < size ? data[at++] : 0; }

  // count bytes (at most 8), little end first.
  uint64_t Number(size_t count) {
    uint64_t value = 0;
    for (size_t index = 0; index < count; ++index) {
      value |= static_cast<uint64_t>(Byte()) << (8 * index);
    }
    return value;
  }

  // Up to most bytes: a length byte (or two, when most is above 255), then the bytes.
  std::string Text(size_t most) {
    size_t length = most > 255 ? static_cast<size_t>(Number(2)) : Byte();
    if (length > most) length = length % (most + 1);
    if (length > size - (at < size ? at : size)) length = size - (at < size ? at : size);
    std::string text(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return text;
  }
};
