// Building key files side by side, on up to the thread count given: the
// keys are built on the worker threads of a WorkerGroup, each
// task with its own share of the pool, taken before the workers start. A key
// whose entries fit a share is built whole by one task (build_into,
// key_build.cpp); a larger one is dealt into buckets of its order and each
// bucket sorted and written on its own (see "Keys built in buckets" below).
// The workers make no file call of their own: the group's thread makes them,
// in turn, so the file system, the device-error box and the progress line
// stay on the calling thread (platform/workers.h). The builds share one
// ".KTP" file, each run or chunk a range of it. Duplicates are only noted by
// the workers; once every build has succeeded the report is written from the
// finished key files, key by key, in key order, so it reads as the one the
// builds one after another write.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datafile/key_build_parts.h"
#include "datafile/key_reader.h"
#include "datafile/key_sort.h"
#include "datafile/keys.h"
#include "platform/workers.h"
#include "runtime/bytes.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx::key_build {

namespace {

// ---- Keys built in buckets, side by side ------------------------------------
//
// A key too large for one thread's share of the memory is cut into buckets
// of its order: a sample of its entries gives the splitters, each bucket
// about half of what one thread's share sorts in memory. The first round
// reads the records in parts side by side and deals every entry to its
// bucket; a bucket's entries go to the run file in chunks. The bucket counts
// give the tree's shape and with it the place of every entry, so the second
// round sorts each bucket on its own and writes its leaves where they lie,
// and the reference of each leaf into the levels above, which stay in
// memory. A leaf that two buckets share is filled in memory by both and
// written afterwards; so are the levels above the leaves, in one piece.

constexpr std::uint32_t kSampleBlocks = 32;   // record blocks read for the sample
constexpr std::size_t kSampleEntries = 8192;  // most sampled entries of a key
constexpr std::uint32_t kMaxBuckets = 4096;   // most buckets of a key
// Least entries of a bucket in one first-round write, on average.
constexpr std::uint64_t kMinChunkEntries = 8;
// Least read buffer of a run when a whole key merges runs side by side.
constexpr std::uint64_t kMinMergeShare = 64 * 1024;
// Most bytes one read of records or one write of leaves takes.
constexpr std::size_t kSideBlockBytes = 1024 * 1024;

// Entries of one bucket, written by one task of the first round.
struct Chunk {
  std::uint64_t offset = 0;  // in the run file
  std::uint32_t count = 0;
};

// A file that several tasks write at given offsets: each seek and its write
// are one request to the group's thread, so no other task's call comes
// between them.
class SharedWriter {
 public:
  SharedWriter(const KeyFiles& files, FileHandle handle) : files_(files), handle_(handle) {}
  bool write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) const {
    return files_.write_at(handle_, offset, bytes, n);
  }

 private:
  KeyFiles files_;
  FileHandle handle_;
};

// One key built in buckets.
struct BucketedKey {
  std::size_t key = 0;  // index into the build's keys
  std::uint32_t buckets = 1;
  std::uint32_t parts = 1;
  std::vector<std::uint8_t> splitters;  // buckets - 1 entries, ascending
  std::vector<std::uint64_t> splitter_prefix;
  std::vector<std::vector<Chunk>> chunks;  // [part * buckets + bucket]
  // From the end of the first round on:
  std::vector<std::uint64_t> first_entry;  // index of each bucket's first entry; [buckets]: all
  KeyTreeShape shape;
  std::uint8_t* upper = nullptr;  // pages 1 to first leaf - 1
  std::size_t upper_bytes = 0;
  std::vector<std::uint32_t> shared;  // leaves (0-based) that two buckets or more fill, ascending
  std::uint8_t* shared_pages = nullptr;
  std::size_t shared_bytes = 0;
  std::uint8_t* edges = nullptr;  // the first and the last entry of each bucket
  std::size_t edges_bytes = 0;
  std::vector<char> duplicated;  // per bucket: two equal key values inside it
  FileHandle key_file = kNoHandle;
  std::unique_ptr<SharedWriter> writer;
  std::uint32_t first_record = 0;
  std::uint32_t last_record = 0;

  std::uint64_t entries() const { return first_entry.empty() ? 0 : first_entry.back(); }
  std::uint8_t* edge(std::uint32_t bucket, bool last, std::uint32_t size) const {
    return edges + (std::size_t{bucket} * 2 + (last ? 1 : 0)) * size;
  }
  // Page number (in the file) p of the levels above the leaves, in memory.
  std::uint8_t* upper_page(std::uint32_t p) const {
    return upper + std::size_t{p - 1} * kKeyPageSize;
  }
};

// The bucket of an entry: the number of splitters below it. A search
// without branches over the splitters' prefixes first; entries whose prefix
// equals a splitter's (few) are then compared whole.
std::uint32_t bucket_of(const BucketedKey& k, const std::uint8_t* entry, std::uint32_t key_length,
                        std::uint32_t size) {
  const std::uint64_t prefix = key_entry_prefix(entry, key_length);
  const std::uint64_t* first = k.splitter_prefix.data();
  const std::uint32_t splitters = k.buckets - 1;
  std::uint32_t base = 0;
  std::uint32_t n = splitters;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    // A product, not a branch: the outcome is a coin toss for the branch
    // predictor.
    base += half * static_cast<std::uint32_t>(first[base + half - 1] < prefix);
    n -= half;
  }
  std::uint32_t below = base + (n == 1 ? static_cast<std::uint32_t>(first[base] < prefix) : 0u);
  while (below < splitters && first[below] == prefix &&
         compare_key_entries(k.splitters.data() + std::size_t{below} * size, entry, key_length) < 0)
    ++below;
  return below;
}

// Reads a sample of the records through the data file's own handle and
// chooses each key's splitters from it. block is a record block. false on a
// read failure.
bool choose_splitters(const DataFile& file, const RecordSource& source,
                      const std::vector<KeyLayout>& layouts, std::vector<BucketedKey>& keys,
                      const BuildMemory& block) {
  const std::uint32_t length = source.record_length;
  const std::uint64_t per_block = block.record_bytes / length;
  const std::uint64_t records = source.record_count;
  const std::uint64_t blocks =
      std::min<std::uint64_t>(kSampleBlocks, (records + per_block - 1) / per_block);
  // Every step-th record read goes into the sample.
  const std::uint64_t read = std::min(records, blocks * per_block);
  const std::uint64_t step = std::max<std::uint64_t>(1, read / kSampleEntries);
  std::vector<std::vector<std::uint8_t>> samples(keys.size());
  std::array<std::uint8_t, kKeyPageSize> entry{};
  std::uint64_t seen = 0;
  for (std::uint64_t s = 0; s < blocks; ++s) {
    const std::uint64_t first = records * s / blocks + 1;
    const std::uint64_t n = std::min(per_block, records - first + 1);
    if (!read_at(file.files(), file.handle, source.data_offset + (first - 1) * length,
                 block.records, static_cast<std::size_t>(n * length)))
      return false;
    for (std::uint64_t i = 0; i < n; ++i, ++seen) {
      std::uint8_t* record = block.records + i * length;
      if (seen % step != 0 || (record[0] & kDeletedFlag)) continue;
      if (source.encrypted)
        scramble(source.key_word, record + kRecordPrefixSize, length - kRecordPrefixSize);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const KeyLayout& layout = layouts[keys[k].key];
        if (make_key_entry(layout, static_cast<std::uint32_t>(first + i), record, entry.data()))
          samples[k].insert(samples[k].end(), entry.begin(), entry.begin() + layout.entry_size);
      }
    }
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    BucketedKey& key = keys[k];
    const KeyLayout& layout = layouts[key.key];
    const std::uint32_t size = layout.entry_size;
    const std::vector<std::uint8_t>& sample = samples[k];
    const std::size_t count = sample.size() / size;
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_key_entries(sample.data() + std::size_t{a} * size,
                                 sample.data() + std::size_t{b} * size, layout.key_length) < 0;
    });
    // Fewer sampled entries than buckets: as many buckets as entries.
    key.buckets = static_cast<std::uint32_t>(std::clamp<std::size_t>(count, 1, key.buckets));
    key.splitters.resize(std::size_t{key.buckets - 1} * size);
    key.splitter_prefix.resize(key.buckets - 1);
    for (std::uint32_t b = 1; b < key.buckets; ++b) {
      const std::uint8_t* chosen =
          sample.data() + std::size_t{order[count * b / key.buckets]} * size;
      std::memcpy(key.splitters.data() + std::size_t{b - 1} * size, chosen, size);
      key.splitter_prefix[b - 1] = key_entry_prefix(chosen, layout.key_length);
    }
    key.chunks.assign(std::size_t{key.parts} * key.buckets, {});
  }
  return true;
}

// First round: deals the entries of records first to last to the key's
// buckets. The area holds the entries as they come, each with its bucket
// number (2 bytes) in a table behind them; when it is full the entries are
// moved into bucket order where they lie and written to the run file in one
// piece, every bucket's share of it a chunk. 0 or -1.
int deal_part(const KeyFiles& files, const RecordSource& source, const KeyLayout& layout,
              BucketedKey& key, std::uint32_t part, std::uint32_t first, std::uint32_t last,
              const BuildMemory& memory, KeyRunFile& runs, const WorkerGroup* group) {
  const std::uint32_t size = layout.entry_size;
  const std::uint32_t buckets = key.buckets;
  const std::size_t capacity = memory.area_bytes / (size + 2u);
  if (capacity < 2) return -1;
  std::uint8_t* entries = memory.area;
  std::uint8_t* numbers = memory.area + capacity * size;
  std::vector<std::uint64_t> count(buckets, 0);
  std::vector<std::uint64_t> start(buckets, 0);
  std::vector<std::uint64_t> next(buckets, 0);
  std::vector<Chunk>* chunks = key.chunks.data() + std::size_t{part} * buckets;
  std::size_t filled = 0;
  std::array<std::uint8_t, kKeyPageSize> carried{};
  auto flush = [&] {
    std::uint64_t at = 0;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      start[b] = next[b] = at;
      at += count[b];
    }
    // Each entry found out of place goes to the next free place of its
    // bucket, the one there taking its place until it is in its own.
    for (std::uint32_t b = 0; b < buckets; ++b) {
      const std::uint64_t end = start[b] + count[b];
      for (std::uint64_t i = next[b]; i < end; i = next[b]) {
        std::uint32_t t = load_le16(numbers + 2 * i);
        while (t != b) {
          const std::uint64_t to = next[t]++;
          std::uint8_t* here = entries + i * size;
          std::uint8_t* there = entries + to * size;
          copy_entry_bytes(carried.data(), there, size);
          copy_entry_bytes(there, here, size);
          copy_entry_bytes(here, carried.data(), size);
          const std::uint32_t u = load_le16(numbers + 2 * to);
          store_le16(numbers + 2 * to, static_cast<std::uint16_t>(t));
          store_le16(numbers + 2 * i, static_cast<std::uint16_t>(u));
          t = u;
        }
        ++next[b];
      }
    }
    const std::size_t bytes = filled * size;
    std::uint64_t offset = 0;
    if (!runs.reserve(bytes, offset) || !runs.write_at(offset, entries, bytes)) return false;
    for (std::uint32_t b = 0; b < buckets; ++b) {
      if (count[b] > 0)
        chunks[b].push_back({offset + start[b] * size, static_cast<std::uint32_t>(count[b])});
      count[b] = 0;
    }
    filled = 0;
    return true;
  };

  FileHandle data = kNoHandle;
  if (files.system().open(source.name, OpenMode::read, data) != fs_ok) return -1;
  const std::uint32_t length = source.record_length;
  const std::uint64_t per_block = memory.record_bytes / length;
  bool good = per_block > 0;
  for (std::uint64_t at = first; good && at <= last;) {
    if (group != nullptr && group->stop_requested()) {
      good = false;
      break;
    }
    const std::uint64_t n = std::min<std::uint64_t>(per_block, last - at + 1);
    if (!files.read_at(data, source.data_offset + (at - 1) * length, memory.records,
                       static_cast<std::size_t>(n * length))) {
      good = false;
      break;
    }
    for (std::uint64_t i = 0; i < n && good; ++i) {
      std::uint8_t* record = memory.records + i * length;
      if (record[0] & kDeletedFlag) continue;
      if (source.encrypted)
        scramble(source.key_word, record + kRecordPrefixSize, length - kRecordPrefixSize);
      std::uint8_t* entry = entries + filled * size;
      if (!make_key_entry(layout, static_cast<std::uint32_t>(at + i), record, entry)) continue;
      const std::uint32_t b = bucket_of(key, entry, layout.key_length, size);
      store_le16(numbers + 2 * filled, static_cast<std::uint16_t>(b));
      ++count[b];
      if (++filled == capacity) good = flush();
    }
    at += n;
  }
  if (good && filled > 0) good = flush();
  if (files.system().close(data) != fs_ok) good = false;
  return good ? 0 : -1;
}

// Second round: receives one bucket's entries in order and puts them at
// their places: the leaves the bucket fills alone go out in blocks of
// pages, the entries of a leaf it shares go to that leaf's page in memory,
// and the last entry of each leaf gives the leaf's reference in the level
// above.
class BucketLeafWriter final : public KeyEntrySink {
 public:
  BucketLeafWriter(const KeyLayout& layout, BucketedKey& key, std::uint32_t bucket,
                   std::uint8_t* stage, std::size_t stage_bytes, const WorkerGroup* group)
      : key_(key),
        bucket_(bucket),
        size_(layout.entry_size),
        key_length_(layout.key_length),
        per_page_(layout.per_page),
        unique_(!allows_duplicates(layout)),
        stage_(stage),
        stage_pages_(static_cast<std::uint32_t>(stage_bytes / kKeyPageSize)),
        group_(group),
        start_(key.first_entry[bucket]),
        end_(key.first_entry[bucket + 1]),
        total_(key.entries()),
        at_(start_) {}

  int put(const std::uint8_t* in, std::size_t count) override {
    if (group_ != nullptr && group_->stop_requested()) return -1;
    if (count > end_ - at_) return -1;  // more entries than counted
    while (count > 0) {
      const std::uint64_t leaf = at_ / per_page_;
      const std::uint32_t slot = static_cast<std::uint32_t>(at_ % per_page_);
      const std::uint64_t leaf_end = std::min<std::uint64_t>((leaf + 1) * per_page_, total_);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, leaf_end - at_));
      if (at_ == start_) std::memcpy(key_.edge(bucket_, false, size_), in, size_);
      if (unique_ && !key_.duplicated[bucket_]) note_duplicates(in, take);
      std::uint8_t* page = page_of(static_cast<std::uint32_t>(leaf));
      if (page == nullptr) return -1;
      std::memcpy(key_page_item(page, slot, size_), in, take * size_);
      if (at_ == 0) key_.first_record = load_le32(in);
      at_ += take;
      in += take * size_;
      count -= take;
      const std::uint8_t* last = in - size_;
      if (at_ == total_) key_.last_record = load_le32(last);
      if (at_ == end_) std::memcpy(key_.edge(bucket_, true, size_), last, size_);
      if (at_ == leaf_end && close_leaf(static_cast<std::uint32_t>(leaf), last) != 0) return -1;
    }
    return 0;
  }

  // Writes the staged leaves. 0 or -1.
  int finish() {
    if (at_ != end_) return -1;
    return flush();
  }

 private:
  bool owned(std::uint32_t leaf) const {
    const std::uint64_t begin = std::uint64_t{leaf} * per_page_;
    const std::uint64_t end = std::min<std::uint64_t>(begin + per_page_, total_);
    return begin >= start_ && end <= end_;
  }
  // The page the entries of a leaf go to: the next staged page for a leaf
  // of this bucket alone, else its page in memory.
  std::uint8_t* page_of(std::uint32_t leaf) {
    if (owned(leaf)) {
      if (staged_ == 0) stage_first_ = leaf;
      return stage_ + std::size_t{staged_} * kKeyPageSize;
    }
    const auto it = std::lower_bound(key_.shared.begin(), key_.shared.end(), leaf);
    if (it == key_.shared.end() || *it != leaf) return nullptr;
    return key_.shared_pages + static_cast<std::size_t>(it - key_.shared.begin()) * kKeyPageSize;
  }

  int close_leaf(std::uint32_t leaf, const std::uint8_t* last) {
    const KeyTreeShape& shape = key_.shape;
    if (owned(leaf)) {
      std::uint8_t* page = stage_ + std::size_t{staged_} * kKeyPageSize;
      const std::uint32_t count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(per_page_, total_ - std::uint64_t{leaf} * per_page_));
      encode_key_page_head(leaf_head(shape, leaf, count, per_page_), page);
      const std::size_t used = kKeyPageHeadSize + std::size_t{count} * size_;
      std::memset(page + used, 0, kKeyPageSize - used);
      if (++staged_ == stage_pages_ && flush() != 0) return -1;
    }
    if (shape.levels() > 1) {
      // Leaf j is reference j % per_page of page j / per_page of level 1.
      std::uint8_t* parent = key_.upper_page(shape.first[1] + leaf / per_page_);
      std::uint8_t* item = key_page_item(parent, leaf % per_page_, size_);
      store_le32(item, shape.first[0] + leaf);
      std::memcpy(item + 4, last + 4, key_length_);
    }
    return 0;
  }

  int flush() {
    if (staged_ == 0) return 0;
    const std::uint64_t offset = std::uint64_t{key_.shape.first[0] + stage_first_} * kKeyPageSize;
    if (!key_.writer->write_at(offset, stage_, std::size_t{staged_} * kKeyPageSize)) return -1;
    staged_ = 0;
    return 0;
  }

  // Notes two equal key values among the next entries (and the one before).
  void note_duplicates(const std::uint8_t* in, std::size_t n) {
    const std::uint8_t* before = at_ > start_ ? previous_.data() : nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* entry = in + i * size_;
      if (before != nullptr && std::memcmp(before + 4, entry + 4, key_length_) == 0) {
        key_.duplicated[bucket_] = 1;
        return;
      }
      before = entry;
    }
    std::memcpy(previous_.data(), before, size_);
  }

  BucketedKey& key_;
  std::uint32_t bucket_;
  std::uint32_t size_;
  std::uint32_t key_length_;
  std::uint32_t per_page_;
  bool unique_;
  std::uint8_t* stage_;
  std::uint32_t stage_pages_;
  const WorkerGroup* group_;
  std::uint64_t start_;  // index of the bucket's first entry in the key order
  std::uint64_t end_;
  std::uint64_t total_;
  std::uint64_t at_;  // index of the next entry
  std::uint32_t staged_ = 0;
  std::uint32_t stage_first_ = 0;  // leaf of the first staged page
  std::array<std::uint8_t, kKeyPageSize> previous_{};
};

// Second round: sorts one bucket and writes it. 0 or -1.
int sort_bucket(const KeyLayout& layout, BucketedKey& key, std::uint32_t bucket,
                const BuildMemory& memory, KeyRunFile& runs, const WorkerGroup* group) {
  const std::uint32_t size = layout.entry_size;
  KeySorter sorter;
  if (!sorter.init(memory.area, memory.area_bytes, size, runs)) return -1;
  for (std::uint32_t part = 0; part < key.parts; ++part) {
    for (const Chunk& chunk : key.chunks[std::size_t{part} * key.buckets + bucket]) {
      std::uint64_t offset = chunk.offset;
      for (std::uint32_t left = chunk.count; left > 0;) {
        const std::uint32_t n = std::min(left, sorter.free_slots());
        if (!runs.read_at(offset, sorter.next_entry(), std::size_t{n} * size) ||
            sorter.commit_many(n) != 0)
          return -1;
        offset += std::uint64_t{n} * size;
        left -= n;
      }
    }
  }
  if (sorter.seal() != 0) return -1;
  BucketLeafWriter writer(layout, key, bucket, memory.records, memory.record_bytes, group);
  if (sorter.finish(writer) != 0) return -1;
  return writer.finish();
}

// Between the rounds: the entry counts, the tree's shape, the leaves that
// buckets share and the memory of the pages kept in memory. false when
// the tree cannot be made or the memory cannot be had.
bool prepare_tree(const KeyLayout& layout, BucketedKey& key) {
  key.first_entry.assign(key.buckets + 1, 0);
  for (std::uint32_t b = 0; b < key.buckets; ++b) {
    std::uint64_t count = 0;
    for (std::uint32_t part = 0; part < key.parts; ++part)
      for (const Chunk& chunk : key.chunks[std::size_t{part} * key.buckets + b])
        count += chunk.count;
    key.first_entry[b + 1] = key.first_entry[b] + count;
  }
  const std::uint64_t total = key.entries();
  if (total > 0xFFFFFFFFu || !key_tree_shape(total, layout.per_page, key.shape)) return false;
  key.shared.clear();
  for (std::uint32_t b = 1; b < key.buckets; ++b) {
    const std::uint64_t at = key.first_entry[b];
    if (at % layout.per_page == 0 || at >= total) continue;
    const auto leaf = static_cast<std::uint32_t>(at / layout.per_page);
    if (key.shared.empty() || key.shared.back() != leaf) key.shared.push_back(leaf);
  }
  key.duplicated.assign(key.buckets, 0);
  key.upper_bytes = std::size_t{key.shape.first[0] - 1} * kKeyPageSize;
  key.shared_bytes = key.shared.size() * kKeyPageSize;
  key.edges_bytes = std::size_t{key.buckets} * 2 * layout.entry_size;
  auto take = [](std::size_t bytes, std::uint8_t*& block) {
    if (bytes == 0) return true;
    if (bytes > 0xFFFFFFFFu || (block = pool_alloc(static_cast<std::uint32_t>(bytes))) == nullptr)
      return false;
    std::memset(block, 0, bytes);
    return true;
  };
  return take(key.upper_bytes, key.upper) && take(key.shared_bytes, key.shared_pages) &&
         take(key.edges_bytes, key.edges);
}

void release_tree(BucketedKey& key) {
  if (key.upper != nullptr) pool_free(key.upper, static_cast<std::uint32_t>(key.upper_bytes));
  if (key.shared_pages != nullptr)
    pool_free(key.shared_pages, static_cast<std::uint32_t>(key.shared_bytes));
  if (key.edges != nullptr) pool_free(key.edges, static_cast<std::uint32_t>(key.edges_bytes));
  key.upper = key.shared_pages = key.edges = nullptr;
}

// After the second round, on the calling thread: the shared leaves, the
// levels above the leaves and the header page; closes the key file. Tells
// whether two equal key values were met. 0 or -1.
int complete_tree(FileSystem& files, const KeyLayout& layout, BucketedKey& key, bool& duplicated) {
  const std::uint32_t size = layout.entry_size;
  const std::uint32_t per_page = layout.per_page;
  const KeyTreeShape& shape = key.shape;
  const std::uint64_t total = key.entries();
  KeyFileHeader header;
  header.key_flags = layout.key.flags;
  header.per_page = static_cast<std::uint8_t>(per_page);
  header.part_count = layout.key.part_count;
  header.entry_size = static_cast<std::uint16_t>(size);
  std::array<std::uint8_t, kKeyPageSize> page{};
  bool good = true;
  duplicated = false;
  if (total == 0) {
    good = write_at(files, key.key_file, kKeyPageSize, page.data(), kKeyPageSize);
  } else {
    for (std::size_t i = 0; i < key.shared.size() && good; ++i) {
      const std::uint32_t leaf = key.shared[i];
      std::uint8_t* image = key.shared_pages + i * kKeyPageSize;
      const std::uint32_t count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(per_page, total - std::uint64_t{leaf} * per_page));
      encode_key_page_head(leaf_head(shape, leaf, count, per_page), image);
      good = write_at(files, key.key_file, std::uint64_t{shape.first[0] + leaf} * kKeyPageSize,
                      image, kKeyPageSize);
    }
    // Equal values inside a bucket, or across the edge of two, of a key that
    // does not allow them.
    const std::uint8_t* before = nullptr;
    for (std::uint32_t b = 0; b < key.buckets && !allows_duplicates(layout); ++b) {
      if (key.first_entry[b] == key.first_entry[b + 1]) continue;
      if (key.duplicated[b] ||
          (before != nullptr &&
           std::memcmp(before + 4, key.edge(b, false, size) + 4, layout.key_length) == 0))
        duplicated = true;
      before = key.edge(b, true, size);
    }
    // The levels above: level 1 holds the leaves' references; each page
    // of a level above it refers to pages of the level below by their last
    // key value.
    for (std::uint32_t level = 1; level < shape.levels(); ++level) {
      const std::uint32_t below = shape.pages[level - 1];
      for (std::uint32_t j = 0; j < shape.pages[level]; ++j) {
        std::uint8_t* p = key.upper_page(shape.first[level] + j);
        const std::uint32_t count = std::min(per_page, below - j * per_page);
        if (level > 1) {
          for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t child = shape.first[level - 1] + j * per_page + i;
            const std::uint8_t* c = key.upper_page(child);
            std::uint8_t* item = key_page_item(p, i, size);
            store_le32(item, child);
            std::memcpy(item + 4, key_page_item(c, c[0] - 1u, size) + 4, layout.key_length);
          }
        }
        KeyPageHead head;
        head.count = count;
        const std::uint32_t number = shape.first[level] + j;
        head.next = j + 1 < shape.pages[level] ? number + 1 : 0;
        head.previous = j > 0 ? number - 1 : 0;
        head.parent = level + 1 < shape.levels() ? shape.first[level + 1] + j / per_page : 0;
        encode_key_page_head(head, p);
      }
    }
    if (good && key.upper_bytes > 0)
      good = write_at(files, key.key_file, kKeyPageSize, key.upper, key.upper_bytes);
    header.entries = static_cast<std::uint32_t>(total);
    header.page_count = shape.page_count;
    header.last_page = shape.page_count;
    header.first_record = key.first_record;
    header.last_record = key.last_record;
    header.levels = static_cast<std::uint16_t>(shape.levels());
  }
  encode_key_file_header(header, page.data());
  good = good && write_at(files, key.key_file, 0, page.data(), kKeyPageSize);
  const int closed = files.close(key.key_file);
  key.key_file = kNoHandle;
  return good && closed == fs_ok ? 0 : -1;
}

// The memory of the tasks running at once: for each of `slots` worker
// threads a block (records, or leaves to write) and an equal share of the
// largest free block.
class SlotMemory {
 public:
  enum Taken { taken, too_small, no_block, no_share };
  ~SlotMemory() { release(); }
  // too_small when a share would be below the least a build needs; no_block
  // or no_share when an allocation failed. Only `taken` holds memory. unit
  // is the record length (or a page).
  Taken take(unsigned slots, std::uint32_t unit) {
    release();
    const std::uint32_t largest = pool_largest_free();
    const std::size_t block_bytes = record_block_bytes(unit, largest / slots, kSideBlockBytes);
    const std::uint64_t held = std::uint64_t{slots} * (block_bytes + 24);
    const std::size_t share =
        largest > held ? static_cast<std::size_t>((largest - held) / slots) : 0;
    if (share + block_bytes < kKeyBuildMinFree) return too_small;
    memory_.assign(slots, BuildMemory{});
    for (BuildMemory& m : memory_) {
      m.record_bytes = block_bytes;
      m.records = pool_alloc(static_cast<std::uint32_t>(block_bytes));
      if (m.records == nullptr) {
        release();
        return no_block;
      }
      m.area_bytes = share;
      m.area = pool_alloc(static_cast<std::uint32_t>(share));
      if (m.area == nullptr) {
        release();
        return no_share;
      }
    }
    return taken;
  }
  // The most slots from `slots` down that get a share; 0 when not even one.
  unsigned take_most(unsigned slots, std::uint32_t unit, Taken& result) {
    for (; slots > 0; --slots) {
      result = take(slots, unit);
      if (result != too_small) return result == taken ? slots : 0;
    }
    return 0;
  }
  void release() {
    for (BuildMemory& m : memory_) {
      if (m.area != nullptr) pool_free(m.area, static_cast<std::uint32_t>(m.area_bytes));
      if (m.records != nullptr) pool_free(m.records, static_cast<std::uint32_t>(m.record_bytes));
    }
    memory_.clear();
  }
  const BuildMemory& operator[](unsigned slot) const { return memory_[slot]; }
  unsigned slots() const { return static_cast<unsigned>(memory_.size()); }

 private:
  std::vector<BuildMemory> memory_;
};

// The status of a build that could not have its memory.
int memory_status(SlotMemory::Taken result) {
  return result == SlotMemory::no_block ? status_no_memory : status_key_unreadable;
}

// Bytes of the levels above the leaves of a tree of `entries` entries.
std::uint64_t upper_bytes_bound(const KeyLayout& layout, std::uint64_t entries) {
  KeyTreeShape shape;
  if (!key_tree_shape(entries, layout.per_page, shape)) return UINT64_MAX / 4;
  return std::uint64_t{shape.first[0] - 1} * kKeyPageSize;
}

// How keys are built side by side: each whole by one task, or dealt into
// buckets by `parts` tasks. worth is false when the build one key after
// another does better: one task only, or a key that would be built whole
// with runs merged through read buffers too small.
struct SideBySidePlan {
  std::vector<std::uint32_t> buckets;  // per key; 0: whole
  std::uint32_t parts = 1;
  bool worth = false;
};

SideBySidePlan plan_side_by_side(const std::vector<KeyLayout>& layouts, std::uint32_t records,
                                 unsigned threads, std::uint64_t free_bytes,
                                 const KeyBuildLimits& limits) {
  const std::size_t keys = layouts.size();
  SideBySidePlan plan;
  plan.buckets.assign(keys, 0);
  const unsigned per_key = std::max<unsigned>(1, threads / static_cast<unsigned>(keys));
  plan.parts = std::min<std::uint32_t>(
      per_key,
      std::max<std::uint32_t>(1, records / std::max<std::uint32_t>(1, limits.min_part_records)));
  auto need = [&](std::size_t i) { return std::uint64_t{records} * (layouts[i].entry_size + 8u); };
  std::vector<char> in_buckets(keys, 0);
  auto first_share = [&] {
    std::size_t tasks = 0;
    for (std::size_t i = 0; i < keys; ++i) tasks += in_buckets[i] ? plan.parts : 1;
    return std::pair<std::size_t, std::uint64_t>(
        tasks, free_bytes / std::max<std::size_t>(1, std::min<std::size_t>(threads, tasks)));
  };
  // A key of many records goes in buckets while it does not fit a
  // first-round share, and the levels above the leaves of the bucketed keys
  // take at most half the memory.
  std::uint64_t kept = 0;
  for (bool changed = true; changed;) {
    changed = false;
    const std::uint64_t share = first_share().second;
    for (std::size_t i = 0; i < keys; ++i) {
      if (in_buckets[i] || need(i) <= share || records < limits.min_bucket_records) continue;
      const std::uint64_t upper = upper_bytes_bound(layouts[i], records);
      if (kept + upper > free_bytes / 2) continue;
      kept += upper;
      in_buckets[i] = 1;
      changed = true;
    }
  }
  // Buckets of about half what a second-round share sorts in memory (a
  // sixteenth of the share is its block of leaves to write), each dealt in
  // chunks of some entries on average.
  const std::uint64_t second_share = (free_bytes - std::min(free_bytes, kept)) / threads;
  const std::uint64_t dealt_share = first_share().second;
  for (std::size_t i = 0; i < keys; ++i) {
    if (!in_buckets[i]) continue;
    const std::uint32_t size = layouts[i].entry_size;
    const std::uint64_t holds = (second_share - second_share / 16) / (size + 8u);
    const std::uint64_t buckets = holds > 1 ? (2 * std::uint64_t{records} + holds - 1) / holds : 0;
    const std::uint64_t edges = buckets * (kKeyPageSize + 2u * size);
    if (buckets < 2 || buckets > kMaxBuckets ||
        dealt_share / (size + 2u) < kMinChunkEntries * buckets || kept + edges > free_bytes / 2) {
      in_buckets[i] = 0;
      continue;
    }
    kept += edges;
    plan.buckets[i] = static_cast<std::uint32_t>(buckets);
  }
  // A whole key that does not fit its share merges its runs in one pass with
  // read buffers of a useful size, or the keys are better built one after
  // another.
  const auto [tasks, share] = first_share();
  for (std::size_t i = 0; i < keys; ++i) {
    if (in_buckets[i] || need(i) <= share) continue;
    const std::uint64_t runs = (need(i) + share - 1) / share;
    if (share / runs < kMinMergeShare) return plan;
  }
  plan.worth = tasks >= 2 && threads >= 2;
  return plan;
}

}  // namespace

int build_side_by_side(DataFile& file, const std::vector<int>& numbers, unsigned threads,
                       const KeyBuildLimits& limits, std::uint32_t key_count, Progress& progress,
                       DuplicateReport& report) {
  const std::size_t keys = numbers.size();
  std::vector<KeyLayout> layouts(keys);
  std::vector<std::string> names(keys);
  std::vector<std::string> finals(keys);  // the names the files will have
  std::vector<BucketedKey> bucketed;
  SlotMemory memory;
  auto release = [&] {
    memory.release();
    for (BucketedKey& k : bucketed) {
      if (k.key_file != kNoHandle) file.files().close(k.key_file);
      k.key_file = kNoHandle;
      release_tree(k);
    }
  };
  auto fail = [&](int status) {
    release();
    close_data_handle(file);
    file.status = status;
    return -1;
  };

  const std::uint32_t record_length = file.header.record_length;
  if (file.handle == kNoHandle || record_length < kRecordPrefixSize)
    return fail(status_key_unreadable);
  for (std::size_t i = 0; i < keys; ++i) {
    if (!key_layout(file, numbers[i], layouts[i]) || layouts[i].per_page == 0)
      return fail(status_key_unreadable);
    finals[i] = key_name_of(file, numbers[i]);
    names[i] = key_written_name(file, numbers[i]);
  }
  const RecordSource source = [&] {
    RecordSource s = record_source(file);
    s.handle = kNoHandle;  // each task reads through a handle of its own
    return s;
  }();
  const std::uint32_t records = source.record_count;

  const SideBySidePlan plan =
      plan_side_by_side(layouts, records, threads, pool_largest_free(), limits);
  if (!plan.worth) return kBuildOneAfterAnother;
  for (std::size_t i = 0; i < keys; ++i) {
    if (plan.buckets[i] == 0) continue;
    BucketedKey k;
    k.key = i;
    k.buckets = plan.buckets[i];
    k.parts = plan.parts;
    bucketed.push_back(std::move(k));
  }
  std::vector<std::size_t> bucket_of_key(keys, SIZE_MAX);
  for (std::size_t b = 0; b < bucketed.size(); ++b) bucket_of_key[bucketed[b].key] = b;

  // First round: whole keys and the parts of the bucketed ones.
  struct Task {
    std::size_t key = 0;
    std::uint32_t part = 0;
  };
  // In key order, so that the status line names the keys in their order.
  std::vector<Task> first_round;
  for (std::size_t i = 0; i < keys; ++i) {
    const std::uint32_t parts = bucket_of_key[i] == SIZE_MAX ? 1 : bucketed[bucket_of_key[i]].parts;
    for (std::uint32_t p = 0; p < parts; ++p) first_round.push_back({i, p});
  }
  // One task, or memory for only one: nothing to gain over the build one
  // key after another.
  unsigned slots = static_cast<unsigned>(std::min<std::size_t>(threads, first_round.size()));
  SlotMemory::Taken taken = SlotMemory::too_small;
  if (slots > 1) {
    for (; slots > 1; --slots)
      if ((taken = memory.take(slots, record_length)) != SlotMemory::too_small) break;
  }
  if (taken == SlotMemory::no_block || taken == SlotMemory::no_share)
    return fail(memory_status(taken));
  if (slots <= 1 || taken != SlotMemory::taken) {
    release();
    return kBuildOneAfterAnother;
  }
  if (!bucketed.empty() &&
      !choose_splitters(file, record_source(file), layouts, bucketed, memory[0]))
    return fail(status_key_unreadable);

  WorkerGroup group(file.files());
  const KeyFiles files(group);
  // One run file for every build: the name the builds one after another use.
  KeyRunFile run_file(files, run_file_name(file, finals[0]), run_file_made(file));
  std::vector<char> duplicated(keys, 0);
  std::vector<char> announced(keys, 0);
  int status = status_key_unreadable;  // of a failure
  const auto announce = [&](std::size_t key) {
    if (announced[key]) return;
    announced[key] = 1;
    progress.status(key_count == 1 ? std::string("Building key file")
                                   : "Building key file #" + std::to_string(numbers[key]));
  };
  std::size_t failures = group.run(
      first_round.size(), slots,
      [&](std::size_t t, unsigned slot) {
        const std::size_t i = first_round[t].key;
        if (bucket_of_key[i] == SIZE_MAX) {
          DuplicateCheck noted(nullptr, nullptr, finals[i], layouts[i].key_length);
          const int result = build_into(files, source, layouts[i], names[i], memory[slot], run_file,
                                        allows_duplicates(layouts[i]) ? nullptr : &noted, &group);
          duplicated[i] = noted.found() ? 1 : 0;
          return result;
        }
        BucketedKey& k = bucketed[bucket_of_key[i]];
        // Part p of n takes the records from p * records / n on.
        const auto bound = [&](std::uint32_t p) {
          return static_cast<std::uint32_t>(std::uint64_t{records} * p / k.parts);
        };
        const std::uint32_t part = first_round[t].part;
        return deal_part(files, source, layouts[i], k, part, bound(part) + 1, bound(part + 1),
                         memory[slot], run_file, &group);
      },
      [&](std::size_t t) { announce(first_round[t].key); });
  memory.release();

  // Second round: every bucket of the bucketed keys.
  if (failures == 0 && !bucketed.empty()) {
    std::vector<std::pair<std::size_t, std::uint32_t>> second_round;
    for (std::size_t b = 0; b < bucketed.size() && failures == 0; ++b) {
      BucketedKey& k = bucketed[b];
      const std::size_t i = k.key;
      if (!prepare_tree(layouts[i], k) || file.files().create(names[i], k.key_file) != fs_ok) {
        k.key_file = kNoHandle;
        failures = 1;
        break;
      }
      k.writer = std::make_unique<SharedWriter>(files, k.key_file);
      for (std::uint32_t bucket = 0; bucket < k.buckets; ++bucket)
        if (k.first_entry[bucket] != k.first_entry[bucket + 1])
          second_round.emplace_back(b, bucket);
    }
    if (failures == 0 && !second_round.empty()) {
      slots = memory.take_most(
          static_cast<unsigned>(std::min<std::size_t>(threads, second_round.size())), kKeyPageSize,
          taken);
      if (slots == 0) {
        failures = 1;
        status = memory_status(taken);
      } else {
        failures = group.run(second_round.size(), slots, [&](std::size_t t, unsigned slot) {
          const auto [b, bucket] = second_round[t];
          return sort_bucket(layouts[bucketed[b].key], bucketed[b], bucket, memory[slot], run_file,
                             &group);
        });
      }
      memory.release();
    }
    for (std::size_t b = 0; b < bucketed.size() && failures == 0; ++b) {
      bool found = false;
      if (complete_tree(file.files(), layouts[bucketed[b].key], bucketed[b], found) != 0)
        failures = 1;
      duplicated[bucketed[b].key] = found ? 1 : 0;
      release_tree(bucketed[b]);
    }
  }
  const bool removed = run_file.discard() == 0;
  if (failures != 0 || !removed) return fail(status);
  release();
  // The report, key by key in key order, as the builds one after another
  // write it.
  for (std::size_t i = 0; i < keys; ++i) {
    if (duplicated[i] && report_from_key_file(file, report, names[i], finals[i], layouts[i]) != 0)
      return fail(status_key_unreadable);
  }
  file.status = status_ok;
  return 0;
}

}  // namespace tolx::key_build
