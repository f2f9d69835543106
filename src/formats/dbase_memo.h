// The memo files beside dBase tables, read for the texts of their memo fields.
//
// A .DBT file is made of blocks counted from the start of the file, block 0
// being the header. In the older layout a memo starts at the start of its
// block and ends at the first 0x1A byte, over as many 512-byte blocks as it
// needs. In the newer one, of dBase IV tables, the block size is in the
// header (the 16-bit word at offset 20; 512 when it is no multiple of 32),
// and a memo block begins with FF FF 08 00 and a 32-bit length that counts
// these 8 bytes too. Both are little-endian; each block is read in the
// layout it shows, whatever the table says.
//
// A .FPT file has a big-endian header (the next free block at 0, the block
// size as 16 bits at 6) and blocks of that size; a memo block begins with
// its type (1 for text) and its length, both 32-bit big-endian, and the
// bytes follow.
//
// Nothing that a memo file says is trusted: a block inside the header or
// past the end of the file, or a length that runs past the end, makes a
// damaged memo (a text of the older layout without its 0x1A ends at the end
// of the file); no read goes further than the text that is kept and one
// byte more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace tolx {

// dbt3: blocks of 512 bytes whatever the header holds (dBase III writers
// leave it unused); dbt4: the block size of the header.
enum class MemoLayout : std::uint8_t { dbt3, dbt4, fpt };

// What reading one memo gave.
enum class MemoRead : std::uint8_t {
  text,      // the whole text
  longer,    // the first limit bytes of a longer text
  not_text,  // a memo of another kind (a picture, an object): no text
  damaged,   // no text: the block or its header is not a memo of the file
};

// A memo file, reached through the file system it is given.
class MemoFile {
 public:
  explicit MemoFile(FileSystem& files) : files_(files) {}
  ~MemoFile() { close(); }
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  // Opens and checks the header. false when the file is missing, cannot be
  // read, or its header is not one of the layout's (then usable() is false
  // and every read is damaged).
  bool open(std::string_view path, MemoLayout layout);
  void close();
  bool usable() const { return handle_ != kNoHandle; }

  // The text of the memo in block into out (at most limit bytes, limit at
  // most kMaxLimit); length is the number of bytes stored.
  static constexpr std::size_t kMaxLimit = 1024;
  MemoRead read(std::uint32_t block, char* out, std::size_t limit, std::size_t& length);

 private:
  MemoRead read_dbt(std::uint64_t at, char* out, std::size_t limit, std::size_t& length);
  MemoRead read_fpt(std::uint64_t at, char* out, std::size_t limit, std::size_t& length);
  // Up to n bytes from offset at (fewer at the end of the file); the count.
  std::size_t read_some(std::uint64_t at, std::uint8_t* buffer, std::size_t n);

  FileSystem& files_;
  FileHandle handle_ = kNoHandle;
  MemoLayout layout_ = MemoLayout::dbt3;
  std::uint64_t size_ = 0;
  std::uint32_t block_size_ = 512;
};

}  // namespace tolx
