// One description of a binary layout for both directions. A layout is written
// once, as a function template that names every field with its offset and
// width; run with a ByteReader it decodes the bytes into a struct, run with a
// ByteWriter it encodes the struct into the bytes. Integers are little-endian
// (runtime/bytes.h); byte strings are copied as they are.
//
//   template <class Codec, class Head>  // Head: PageHead or const PageHead
//   void head_fields(const Codec& c, Head& h) { c.u8(0, h.count); c.u32(1, h.next); }
//   void decode(const std::uint8_t* p, PageHead& h) { head_fields(ByteReader{p}, h); }
//   void encode(const PageHead& h, std::uint8_t* p) { head_fields(ByteWriter{p}, h); }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/bytes.h"

namespace tolx {

// Reads fields out of bytes (which must hold every offset the layout names).
struct ByteReader {
  const std::uint8_t* bytes;

  // One byte into any integer field.
  template <class T>
  void u8(std::size_t at, T& value) const {
    value = static_cast<T>(bytes[at]);
  }
  void u16(std::size_t at, std::uint16_t& value) const { value = load_le16(bytes + at); }
  void u32(std::size_t at, std::uint32_t& value) const { value = load_le32(bytes + at); }
  template <class C, std::size_t N>
  void raw(std::size_t at, std::array<C, N>& value) const {
    static_assert(sizeof(C) == 1);
    std::memcpy(value.data(), bytes + at, N);
  }
};

// Writes fields into bytes; bytes the layout does not name are left alone.
struct ByteWriter {
  std::uint8_t* bytes;

  // The low byte of any integer field.
  template <class T>
  void u8(std::size_t at, T value) const {
    bytes[at] = static_cast<std::uint8_t>(value);
  }
  void u16(std::size_t at, std::uint16_t value) const { store_le16(bytes + at, value); }
  void u32(std::size_t at, std::uint32_t value) const { store_le32(bytes + at, value); }
  template <class C, std::size_t N>
  void raw(std::size_t at, const std::array<C, N>& value) const {
    static_assert(sizeof(C) == 1);
    std::memcpy(bytes + at, value.data(), N);
  }
};

}  // namespace tolx
