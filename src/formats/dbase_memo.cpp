/*
 * Reads single memos out of a memo file by block number. Opening fixes the layout, file size and
 * block size; each read turns the block number into a byte offset, refuses offsets in the header
 * or past the end, and hands over to the reader for the layout. Both readers fetch bytes through
 * one bounded helper and copy text out only after their checks pass, so a damaged memo leaves
 * length at 0.
 */
#include "formats/dbase_memo.h"

#include <cstring>

#include "runtime/bytes.h"
#include "runtime/file_io.h"

namespace tolx {
namespace {

constexpr std::uint32_t kDbtBlock = 512;
constexpr std::uint32_t kFptHeader = 512;
constexpr std::uint8_t kEndOfText = 0x1A;
constexpr std::uint8_t kDbtMarker[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr std::uint32_t kFptText = 1;

std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

}  // namespace

bool MemoFile::open(std::string_view path, MemoLayout layout) {
  close();
  FileHandle handle = kNoHandle;
  if (files_.open(path, OpenMode::read, handle) != fs_ok) return false;
  std::int64_t end = 0;
  std::uint8_t header[24] = {};
  bool good = files_.seek(handle, 0, SeekFrom::end, end) == fs_ok && end >= 0;
  good = good && read_at(files_, handle, 0, header, sizeof header);
  std::uint32_t block = kDbtBlock;
  if (good && layout == MemoLayout::fpt) {
    // Big-endian, unlike the .DBT fields: bytes 00 40 give 64.
    block = std::uint32_t{header[6]} << 8 | header[7];
    good = block != 0;
  } else if (good && layout == MemoLayout::dbt4) {
    // The newer layout keeps its block size in the header; the older one
    // has 0 there and blocks of 512 bytes.
    const std::uint16_t stated = load_le16(header + 20);
    // A stated 1024 is taken; 0 or 100 leaves the 512 set above.
    if (stated >= 32 && stated % 32 == 0) block = stated;
  }
  if (!good) {
    files_.close(handle);
    return false;
  }
  // The members change only once every check has passed, so after a failed open the handle stays
  // kNoHandle and reads report damage.
  handle_ = handle;
  layout_ = layout;
  size_ = static_cast<std::uint64_t>(end);
  block_size_ = block;
  return true;
}

void MemoFile::close() {
  if (handle_ != kNoHandle) files_.close(handle_);
  handle_ = kNoHandle;
}

std::size_t MemoFile::read_some(std::uint64_t at, std::uint8_t* buffer, std::size_t n) {
  if (at >= size_) return 0;
  // The test above keeps this subtraction from wrapping. With a size of 1000, 20 bytes asked for
  // at 990 become 10.
  if (n > size_ - at) n = static_cast<std::size_t>(size_ - at);
  std::int64_t position = 0;
  if (files_.seek(handle_, static_cast<std::int64_t>(at), SeekFrom::begin, position) != fs_ok)
    return 0;
  std::size_t got = 0;
  if (files_.read(handle_, buffer, n, got) != fs_ok) return 0;
  return got;
}

MemoRead MemoFile::read(std::uint32_t block, char* out, std::size_t limit, std::size_t& length) {
  length = 0;
  if (handle_ == kNoHandle) return MemoRead::damaged;
  // The readers' stack buffers are sized by kMaxLimit, so a larger limit would overrun them.
  if (limit > kMaxLimit) limit = kMaxLimit;
  // Widened before multiplying, since a 32-bit product could wrap to a wrong block.
  const std::uint64_t at = std::uint64_t{block} * block_size_;
  // Block 0 (and, in a .FPT file, every block inside its 512-byte header)
  // holds the header, never a memo.
  const std::uint64_t first = layout_ == MemoLayout::fpt ? kFptHeader : block_size_;
  if (at < first || at >= size_) return MemoRead::damaged;
  return layout_ == MemoLayout::fpt ? read_fpt(at, out, limit, length)
                                    : read_dbt(at, out, limit, length);
}

MemoRead MemoFile::read_dbt(std::uint64_t at, char* out, std::size_t limit, std::size_t& length) {
  // The block header, the text kept and one byte more.
  std::uint8_t buffer[8 + kMaxLimit + 1];
  const std::size_t got = read_some(at, buffer, 8 + limit + 1);
  if (got >= 8 && std::memcmp(buffer, kDbtMarker, sizeof kDbtMarker) == 0) {
    const std::uint32_t stated = load_le32(buffer + 4);
    // The order matters: a length under 8 would wrap in the subtraction. Having got 8 bytes
    // ensures that size_ - at - 8 does not wrap either.
    if (stated < 8 || stated - 8 > size_ - at - 8) return MemoRead::damaged;
    std::size_t text = stated - 8;
    // Some writers end the text with 0x1A all the same.
    const std::size_t kept = text < limit ? text : limit;
    std::size_t n = 0;
    while (n < kept && n + 8 < got && buffer[8 + n] != kEndOfText) ++n;
    if (n < kept && n + 8 >= got) return MemoRead::damaged;
    std::memcpy(out, buffer + 8, n);
    length = n;
    // With limit 10 and a stated text of 20, ten bytes without 0x1A give longer; a 0x1A at index 4
    // gives a whole text of 4.
    return n == kept && text > limit ? MemoRead::longer : MemoRead::text;
  }
  // The older layout: the text up to its 0x1A. A text that runs to the end
  // of the file without one ends there.
  std::size_t n = 0;
  while (n < got && buffer[n] != kEndOfText) ++n;
  const std::size_t kept = n < limit ? n : limit;
  std::memcpy(out, buffer, kept);
  length = kept;
  return n > limit ? MemoRead::longer : MemoRead::text;
}

MemoRead MemoFile::read_fpt(std::uint64_t at, char* out, std::size_t limit, std::size_t& length) {
  std::uint8_t head[8];
  if (read_some(at, head, sizeof head) != sizeof head) return MemoRead::damaged;
  const std::uint32_t type = load_be32(head);
  const std::uint32_t stated = load_be32(head + 4);
  // Checked before the type, so a picture whose length overruns the file is damaged, not not_text.
  if (stated > size_ - at - 8) return MemoRead::damaged;
  if (type != kFptText) return MemoRead::not_text;
  const std::size_t kept = stated < limit ? stated : limit;
  std::uint8_t buffer[kMaxLimit];
  if (read_some(at + 8, buffer, kept) != kept) return MemoRead::damaged;
  std::memcpy(out, buffer, kept);
  length = kept;
  return stated > limit ? MemoRead::longer : MemoRead::text;
}

}  // namespace tolx
