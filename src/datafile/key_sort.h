// Sorting the entries of one key: an in-memory sort of fixed-size entries in
// a pool area, sorted runs appended to a temporary run file when the area
// fills, and a streaming k-way merge of the runs.
//
// Entry: record number (4 bytes, little-endian), then key_length bytes of
// key value. Order: key value bytes compared as unsigned bytes, equal values
// by ascending record number. Sorting is by digits: the key value's bytes,
// then the record number's bytes most significant first; since no two
// entries have the same record number, the order is total and the result
// does not depend on how the work was split into runs.
//
// Area layout (one pool block, handed over by the caller):
//   [entries: capacity x entry size][the rest]
// The capacity is area size / (entry size + 8), so that an area sized by the
// sort buffer rule holds the entry count that rule gives. The entries are
// sorted where they lie (a radix sort that moves them between the buckets of
// one digit at a time), so a sorted buffer is written as a run in one piece.
// After the last run is written the whole area becomes the merge's: read
// buffers, one share per run, and a staging buffer for what it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/workers.h"

namespace tolx {

// Receives the sorted entries in blocks; a non-zero result stops the merge
// and is passed back.
class KeyEntrySink {
 public:
  virtual ~KeyEntrySink() = default;
  // count entries, one behind the other at entries.
  virtual int put(const std::uint8_t* entries, std::size_t count) = 0;
};

// Copies n bytes where n is the same for a whole sort (an entry size): two
// overlapping fixed-size copies for the common small sizes, so that no
// library call is made per entry.
inline void copy_entry_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n > 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    std::memcpy(to, from, n);
  }
}

// Orders two entries of the given key length: negative, zero or positive.
int compare_key_entries(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t key_length);
// The entry's first eight sort digits (key value bytes, then the record
// number most significant byte first, then zeros) as one integer: entries
// whose prefixes differ are ordered as their prefixes.
std::uint64_t key_entry_prefix(const std::uint8_t* entry, std::uint32_t key_length);

// Positioned reads and writes over a file system, each one request: with a
// worker group, the seek and its transfer are made together on the group's
// thread (platform/workers.h), so a worker waits for one hand-over, not two.
class KeyFiles {
 public:
  explicit KeyFiles(FileSystem& files) : files_(files) {}
  explicit KeyFiles(WorkerGroup& group) : files_(group.files()), group_(&group) {}
  // For the other calls (create, open, close, remove).
  FileSystem& system() const { return files_; }
  bool read_at(FileHandle handle, std::uint64_t offset, void* bytes, std::size_t n) const;
  bool write_at(FileHandle handle, std::uint64_t offset, const void* bytes, std::size_t n) const;

 private:
  FileSystem& files_;
  WorkerGroup* group_ = nullptr;
};

// The temporary file that sorted runs go to, created at its first use.
// Sorters on several threads may share one: each run is one range of the
// file, set aside under a lock, and each positioned read or write is one
// request (KeyFiles), so no other call comes between its seek and its
// transfer. A range is read only after the write of it has returned.
//
// A file given as kept is another's to make and remove (the scratch file of
// an OutputSet, made and locked when the set took it): it is opened, never
// created, and discard() closes it without removing it, so that its name
// stays on the file its owner holds for as long as the owner lives.
class KeyRunFile {
 public:
  enum class Made { here, kept };
  KeyRunFile(const KeyFiles& files, std::string path, Made made = Made::here)
      : files_(files), path_(std::move(path)), kept_(made == Made::kept) {}
  ~KeyRunFile() { discard(); }
  KeyRunFile(const KeyRunFile&) = delete;
  KeyRunFile& operator=(const KeyRunFile&) = delete;

  // Sets n bytes aside at the end of the file (creating the file at the
  // first call); offset receives where they start. false when the file
  // cannot be created or n would pass the 64-bit range.
  bool reserve(std::uint64_t n, std::uint64_t& offset);
  // Writes / reads n bytes at offset. false on a failure or short transfer.
  bool write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n);
  bool read_at(std::uint64_t offset, std::uint8_t* bytes, std::size_t n);
  bool created() const;
  const std::string& path() const { return path_; }

  // Closes and deletes the file when it exists (closes a kept one). 0, or
  // -1 when closing or deleting failed (it is attempted either way). Safe to
  // call again; a later reserve creates the file afresh (opens a kept one
  // again and writes it from its start).
  int discard();

 private:
  KeyFiles files_;
  std::string path_;
  bool kept_ = false;
  FileHandle handle_ = kNoHandle;
  std::uint64_t end_ = 0;  // bytes set aside so far
  mutable std::mutex mutex_;
};

class KeySorter {
 public:
  KeySorter() = default;
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Takes the area (not owned) for entries of entry_size bytes (at least 4)
  // and the run file, used from the first full buffer on. false when the
  // area holds fewer than two entries.
  bool init(std::uint8_t* area, std::size_t area_size, std::uint32_t entry_size,
            KeyRunFile& run_file);
  // Entries the area holds before a run is written.
  std::uint32_t capacity() const { return capacity_; }

  // Where the next entry is formed (entry size bytes); commit() takes it in.
  std::uint8_t* next_entry() { return entry_at(buffered_); }
  // Takes in the entry formed at next_entry(); entries must arrive in
  // ascending record-number order. 0, or -1 when a run could not be written.
  int commit();
  // Copies the entry to next_entry() and commits it.
  int add(const std::uint8_t* entry);
  // Entries that can be formed from next_entry() on before the buffer is
  // full (at least 1 before seal).
  std::uint32_t free_slots() const { return capacity_ - buffered_; }
  // Takes in n entries formed from next_entry() on (n at most free_slots()).
  // 0, or -1 when a run could not be written.
  int commit_many(std::uint32_t n);
  std::uint64_t count() const { return count_; }
  std::size_t runs_written() const { return runs_.size(); }
  // Number of merge passes that wrote intermediate runs (0 or more).
  int merge_passes() const { return passes_; }

  // After the last entry: sorts the buffered entries and, when runs were
  // written, writes them as the last run. 0, or -1 on a run-file failure.
  int seal();
  // After seal: the last `bytes` bytes of the area, the caller's from now
  // on (the merge leaves them alone). nullptr when they are not free: the
  // sorted entries reach into them, or the merge would keep less than room
  // for two entries per run.
  std::uint8_t* take_tail(std::size_t bytes);
  // After seal: hands every entry to sink in order, in blocks. 0, -1 on a
  // run-file failure, or the sink's non-zero result.
  int finish(KeyEntrySink& sink);

 private:
  struct Run {
    std::uint64_t offset = 0;  // byte offset in the run file
    std::uint64_t count = 0;   // entries
  };
  std::uint8_t* entry_at(std::uint64_t slot) const { return entries_ + slot * size_; }
  unsigned digit(const std::uint8_t* entry, std::uint32_t depth) const {
    return depth < key_length_ ? entry[4 + depth] : entry[3 - (depth - key_length_)];
  }
  std::uint64_t prefix(const std::uint8_t* entry, std::uint32_t depth) const;
  int compare_from(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t depth) const;
  void copy_entry(std::uint8_t* to, const std::uint8_t* from) const;
  void sort_buffer();
  void radix_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth);
  void insertion_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth);
  void small_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth);
  std::uint32_t shared_key_bytes(const std::uint8_t* base, std::size_t n,
                                 std::uint32_t depth) const;
  int write_buffer_as_run();
  int merge(const std::vector<Run>& runs, std::uint8_t* region, std::size_t region_size,
            KeyEntrySink* sink, Run* out);

  std::uint8_t* area_ = nullptr;
  std::size_t area_size_ = 0;
  std::size_t usable_ = 0;        // area bytes not taken by take_tail
  std::uint32_t size_ = 0;        // entry size
  std::uint32_t key_length_ = 0;  // entry size - 4
  std::uint8_t* entries_ = nullptr;
  std::uint32_t capacity_ = 0;
  std::uint32_t buffered_ = 0;
  std::uint64_t count_ = 0;
  bool sealed_ = false;
  KeyRunFile* run_file_ = nullptr;
  std::vector<Run> runs_;
  int passes_ = 0;
  std::vector<std::uint8_t> spare_;  // two entries: the sort's carried entry and a swap
};

}  // namespace tolx
