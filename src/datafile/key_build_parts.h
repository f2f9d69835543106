// What the two ways of building key files share (key_build.cpp, one key
// after another; key_build_buckets.cpp, keys side by side and a large key in
// buckets): where the records come from, the memory of one build, the build
// of one key into its file, the duplicates check and report, and the names
// the files are written under. Only those two files include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "datafile/key_sort.h"
#include "datafile/keys.h"
#include "platform/workers.h"
#include "runtime/progress.h"

namespace tolx::key_build {

inline constexpr std::size_t kRecordBlockBytes = 64 * 1024;  // most bytes one read of records takes

// Where a build reads its records.
struct RecordSource {
  std::string name;                // the data file, opened for reading when handle is kNoHandle
  FileHandle handle = kNoHandle;   // an open handle of it
  std::uint32_t record_count = 0;  // records to read
  std::uint32_t record_length = 0;
  std::uint64_t data_offset = 0;
  bool encrypted = false;
  std::uint16_t key_word = 0;
};
RecordSource record_source(const DataFile& file);

// Bytes of the record block: whole records, as many as fit 64 KiB (and a
// sixteenth of the memory there is), at least one.
std::size_t record_block_bytes(std::uint32_t record_length, std::uint64_t memory,
                               std::uint64_t most = kRecordBlockBytes);

// The memory of one build: the record block and the area (tree pages and
// sorter).
struct BuildMemory {
  std::uint8_t* records = nullptr;
  std::size_t record_bytes = 0;
  std::uint8_t* area = nullptr;
  std::size_t area_bytes = 0;
};

// The duplicates report (".BLD" beside the data file) of one run of the
// builds, open from its first line to the end of the run.
struct DuplicateReport {
  FileHandle handle = kNoHandle;
  bool found = false;        // a line was written
  bool has_heading = false;  // some key's heading is in the report
};

// Compares each entry's key value with the one before and, for a key that
// does not allow duplicates, reports groups of equal values in report.
// Without a data file (and report) it only notes that there was one (a build
// on a worker thread, whose report is written afterwards).
class DuplicateCheck {
 public:
  DuplicateCheck(const DataFile* file, DuplicateReport* report, std::string key_file_name,
                 std::uint32_t key_length)
      : file_(file),
        report_(report),
        key_file_name_(std::move(key_file_name)),
        key_length_(key_length) {}

  bool check(const std::uint8_t* entry);
  bool found() const { return found_; }

 private:
  bool write_lines(std::uint32_t record);

  const DataFile* file_;
  DuplicateReport* report_;
  std::string key_file_name_;
  std::uint32_t key_length_;
  std::array<std::uint8_t, kKeyPageSize> previous_key_{};
  std::uint32_t previous_record_ = 0;
  bool have_previous_ = false;
  bool in_group_ = false;
  bool heading_written_ = false;
  bool found_ = false;
};

// The head of leaf number `leaf` (0-based) of a tree: count entries, its
// neighbours in the leaf level and its parent.
KeyPageHead leaf_head(const KeyTreeShape& shape, std::uint32_t leaf, std::uint32_t count,
                      std::uint32_t per_page);

// Builds the key file key_name from every record: creates it, fills it and
// closes it. The records are read through source.handle, or through a
// handle of its own when that is kNoHandle. 0, or -1 with every handle it
// opened closed (the key file stays as far as it was written). duplicates is
// null for a key that allows them.
int build_into(const KeyFiles& files, const RecordSource& source, const KeyLayout& layout,
               const std::string& key_name, const BuildMemory& memory, KeyRunFile& runs,
               DuplicateCheck* duplicates, const WorkerGroup* group);

// Writes the report lines of a finished key file: its leaves are its
// entries in key order, the order in which its build saw them.
int report_from_key_file(const DataFile& file, DuplicateReport& report, const std::string& written,
                         const std::string& key_name, const KeyLayout& layout);

// Closes the data file's handle after a failed build, first writing a header
// that record appends had deferred.
void close_data_handle(DataFile& file);

// The name key number will have, which the duplicates report gives.
std::string key_name_of(const DataFile& file, int key_number);
// The name key number is written under.
std::string key_written_name(const DataFile& file, int key_number);
// The run file of the builds of file.
std::string run_file_name(const DataFile& file, const std::string& key_name);
// Key files written under a set's temporaries have their run file made and
// held by the set too: the builds only open it, and leave it where it is.
KeyRunFile::Made run_file_made(const DataFile& file);

inline bool allows_duplicates(const KeyLayout& layout) {
  return (layout.key.flags & key_flag::dup) != 0;
}

// What build_side_by_side answers when the keys are better built one after
// another; it has then done nothing.
inline constexpr int kBuildOneAfterAnother = 1;

// The keys (key numbers) built side by side on up to `threads` worker
// threads (0, -1 or kBuildOneAfterAnother). A key whose entries fit one
// thread's share of the memory is built whole by one task; a larger one in
// buckets when the memory allows it, else whole with runs.
int build_side_by_side(DataFile& file, const std::vector<int>& numbers, unsigned threads,
                       const KeyBuildLimits& limits, std::uint32_t key_count, Progress& progress,
                       DuplicateReport& report);

}  // namespace tolx::key_build
