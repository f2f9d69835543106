// Sorting the entries of one key: an in-memory sort of fixed-size entries in
// a pool area, sorted runs appended to a temporary run file when the area
// fills, and a streaming k-way merge of the runs.
//
// Entry: record number (4 bytes, little-endian), then key_length bytes of
// key value. Order: key value bytes compared as unsigned bytes, equal values
// by ascending record number.
//
// Area layout (one pool block, handed over by the caller):
//   [staging: run-file writes][entries: capacity x entry size][pad][order: capacity x 8]
// The order array holds, per entry, four key bytes (most significant first)
// above the entry's slot number, so comparisons are integer compares: the
// array is sorted on the first four key bytes, then every group of equal
// bytes on the next four, and so on to the end of the key. After the last run is written the
// entries and order space becomes the merge's read buffers, one share per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tolx {

// Receives the sorted entries one by one; a non-zero result stops the merge
// and is passed back.
class KeyEntrySink {
 public:
  virtual ~KeyEntrySink() = default;
  virtual int put(const std::uint8_t* entry) = 0;
};

// Orders two entries of the given key length: negative, zero or positive.
int compare_key_entries(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t key_length);

class KeySorter {
 public:
  KeySorter() = default;
  ~KeySorter();  // discards the run file if still there
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Takes the area (not owned; the caller frees it after discard) for entries
  // of entry_size bytes (at least 4). The run file is run_path, created at
  // the first full buffer. false when the area holds fewer than two entries.
  bool init(std::uint8_t* area, std::size_t area_size, std::uint32_t entry_size,
            std::string run_path);
  // Entries the area holds before a run is written.
  std::uint32_t capacity() const { return capacity_; }

  // Adds an entry; entries must arrive in ascending record-number order.
  // 0, or -1 when a run could not be written.
  int add(const std::uint8_t* entry);
  std::uint64_t count() const { return count_; }
  std::size_t runs_written() const { return runs_.size(); }
  // Number of merge passes that wrote intermediate runs (0 or more).
  int merge_passes() const { return passes_; }

  // Hands every entry to sink in order. 0, -1 on a run-file failure, or the
  // sink's non-zero result.
  int finish(KeyEntrySink& sink);

  // Closes and deletes the run file when it exists. 0, or -1 when closing or
  // deleting failed (it is attempted either way). Safe to call again.
  int discard();

 private:
  struct Run {
    std::uint64_t offset = 0;  // byte offset in the run file
    std::uint64_t count = 0;   // entries
  };
  void sort_buffer();
  void refine_groups(std::uint64_t* begin, std::uint64_t* end, std::uint32_t depth);
  void refine(std::uint64_t* begin, std::uint64_t* end, std::uint32_t depth);
  int write_buffer_as_run();
  int stage(const std::uint8_t* entry);
  int flush_stage();
  int merge(std::vector<Run>& runs, KeyEntrySink* sink, Run* out);
  int append_bytes(const std::uint8_t* bytes, std::size_t n);
  std::uint8_t* entry_at(std::uint32_t slot) const { return entries_ + std::size_t{slot} * size_; }

  std::uint8_t* area_ = nullptr;
  std::size_t area_size_ = 0;
  std::uint32_t size_ = 0;        // entry size
  std::uint32_t key_length_ = 0;  // entry size - 4
  std::uint8_t* stage_ = nullptr;
  std::size_t stage_size_ = 0;  // a multiple of the entry size
  std::size_t staged_ = 0;
  std::uint8_t* entries_ = nullptr;
  std::uint64_t* order_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t buffered_ = 0;
  std::uint64_t count_ = 0;
  std::string run_path_;
  FileHandle run_file_ = kNoHandle;
  std::uint64_t run_end_ = 0;  // bytes in the run file
  std::vector<Run> runs_;
  int passes_ = 0;
};

}  // namespace tolx
