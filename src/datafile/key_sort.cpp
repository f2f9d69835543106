// Sorting of key entries: an in-place radix sort in a pool area, a run file
// when the area fills, and a streaming k-way merge (a binary heap over the
// runs, ordered by an integer prefix of each run's current entry).
#include "datafile/key_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "runtime/bytes.h"
#include "runtime/file_io.h"

namespace tolx {

namespace {

constexpr std::size_t kStageBytes = 64 * 1024;    // most bytes the merge stages per write
constexpr std::size_t kMinShareBytes = 4 * 1024;  // read buffer of a merge way, when it fits
constexpr std::size_t kMinFanIn = 16;             // ways a small area still merges at once
constexpr std::size_t kSmallRange = 12;           // ranges finished by insertion sort
constexpr std::size_t kMidRange = 192;            // ranges finished by sorting their prefixes

std::size_t round_down(std::size_t bytes, std::size_t unit) { return bytes / unit * unit; }

}  // namespace

int compare_key_entries(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t key_length) {
  if (key_length > 0) {
    const int c = std::memcmp(a + 4, b + 4, key_length);
    if (c != 0) return c;
  }
  const std::uint32_t ra = load_le32(a);
  const std::uint32_t rb = load_le32(b);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

std::uint64_t key_entry_prefix(const std::uint8_t* entry, std::uint32_t key_length) {
  std::uint64_t v = 0;
  if (key_length >= 8) {
    std::memcpy(&v, entry + 4, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  for (std::uint32_t d = 0; d < 8; ++d) {
    const std::uint32_t digit = d < key_length       ? entry[4 + d]
                                : d < key_length + 4 ? entry[3 - (d - key_length)]
                                                     : 0u;
    v = (v << 8) | digit;
  }
  return v;
}

// ---- KeyFiles ------------------------------------------------------------

bool KeyFiles::read_at(FileHandle handle, std::uint64_t offset, void* bytes, std::size_t n) const {
  if (group_ == nullptr) return tolx::read_at(files_, handle, offset, bytes, n);
  return group_->call(
             [&](FileSystem& target) {
               return tolx::read_at(target, handle, offset, bytes, n) ? 0 : -1;
             },
             -1) == 0;
}

bool KeyFiles::write_at(FileHandle handle, std::uint64_t offset, const void* bytes,
                        std::size_t n) const {
  if (group_ == nullptr) return tolx::write_at(files_, handle, offset, bytes, n);
  return group_->call(
             [&](FileSystem& target) {
               return tolx::write_at(target, handle, offset, bytes, n) ? 0 : -1;
             },
             -1) == 0;
}

// ---- KeyRunFile ------------------------------------------------------------

bool KeyRunFile::reserve(std::uint64_t n, std::uint64_t& offset) {
  std::lock_guard lock(mutex_);
  if (handle_ == kNoHandle) {
    const int made = kept_ ? files_.system().open(path_, OpenMode::read_write, handle_)
                           : files_.system().create(path_, handle_);
    if (made != fs_ok) {
      handle_ = kNoHandle;
      return false;
    }
    end_ = 0;
  }
  if (n > UINT64_MAX - end_) return false;
  offset = end_;
  end_ += n;
  return true;
}

bool KeyRunFile::write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t n) {
  return handle_ != kNoHandle && files_.write_at(handle_, offset, bytes, n);
}

bool KeyRunFile::read_at(std::uint64_t offset, std::uint8_t* bytes, std::size_t n) {
  return handle_ != kNoHandle && files_.read_at(handle_, offset, bytes, n);
}

bool KeyRunFile::created() const {
  std::lock_guard lock(mutex_);
  return handle_ != kNoHandle;
}

int KeyRunFile::discard() {
  std::lock_guard lock(mutex_);
  if (handle_ == kNoHandle) return 0;
  const int closed = files_.system().close(handle_);
  handle_ = kNoHandle;
  end_ = 0;
  const int removed = kept_ ? fs_ok : files_.system().remove(path_);
  return closed == fs_ok && removed == fs_ok ? 0 : -1;
}

// ---- KeySorter ---------------------------------------------------------------

bool KeySorter::init(std::uint8_t* area, std::size_t area_size, std::uint32_t entry_size,
                     KeyRunFile& run_file) {
  if (area == nullptr || entry_size < 4) return false;
  std::uint64_t slots = area_size / (std::uint64_t{entry_size} + 8);
  if (slots > 0xFFFFFFFFu) slots = 0xFFFFFFFFu;
  if (slots < 2) return false;
  area_ = area;
  area_size_ = area_size;
  usable_ = area_size;
  size_ = entry_size;
  key_length_ = entry_size - 4;
  entries_ = area;
  capacity_ = static_cast<std::uint32_t>(slots);
  buffered_ = 0;
  count_ = 0;
  sealed_ = false;
  run_file_ = &run_file;
  runs_.clear();
  passes_ = 0;
  spare_.assign(2 * std::size_t{size_}, 0);
  return true;
}

int KeySorter::commit() {
  ++buffered_;
  ++count_;
  if (buffered_ == capacity_) return write_buffer_as_run();
  return 0;
}

int KeySorter::commit_many(std::uint32_t n) {
  if (n > capacity_ - buffered_) return -1;
  buffered_ += n;
  count_ += n;
  if (buffered_ == capacity_) return write_buffer_as_run();
  return 0;
}

int KeySorter::add(const std::uint8_t* entry) {
  std::memcpy(next_entry(), entry, size_);
  return commit();
}

void KeySorter::copy_entry(std::uint8_t* to, const std::uint8_t* from) const {
  copy_entry_bytes(to, from, size_);
}

// Eight digits from depth on (key bytes, then record number bytes, then
// zeros) as one integer, most significant first: comparing two prefixes
// compares the entries as far as they reach.
std::uint64_t KeySorter::prefix(const std::uint8_t* entry, std::uint32_t depth) const {
  if (depth + 8 <= key_length_) {
    std::uint64_t v = 0;
    std::memcpy(&v, entry + 4 + depth, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  std::uint64_t v = 0;
  const std::uint32_t digits = key_length_ + 4;
  for (std::uint32_t d = depth; d < depth + 8; ++d)
    v = (v << 8) | (d < digits ? digit(entry, d) : 0u);
  return v;
}

// Orders two entries whose digits before depth are equal.
int KeySorter::compare_from(const std::uint8_t* a, const std::uint8_t* b,
                            std::uint32_t depth) const {
  if (depth < key_length_) {
    const int c = std::memcmp(a + 4 + depth, b + 4 + depth, key_length_ - depth);
    if (c != 0) return c;
  }
  const std::uint32_t ra = load_le32(a);
  const std::uint32_t rb = load_le32(b);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

void KeySorter::sort_buffer() {
  if (buffered_ < 2) return;
  // Entries often arrive in key order already (a key on a number that
  // grows with the record number): one look saves the sort.
  bool ordered = true;
  for (std::uint32_t i = 1; i < buffered_ && ordered; ++i)
    ordered = compare_from(entry_at(i - 1), entry_at(i), 0) < 0;
  if (!ordered) radix_sort(entries_, buffered_, 0);
}

void KeySorter::insertion_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth) {
  std::uint8_t* carried = spare_.data();
  for (std::size_t i = 1; i < n; ++i) {
    std::uint8_t* item = base + i * size_;
    std::size_t j = i;
    while (j > 0 && compare_from(item, base + (j - 1) * size_, depth) < 0) --j;
    if (j == i) continue;
    copy_entry(carried, item);
    std::memmove(base + (j + 1) * size_, base + j * size_, (i - j) * size_);
    copy_entry(base + j * size_, carried);
  }
}

// A range of up to kMidRange entries: their prefixes from depth on are
// sorted beside their positions, then the entries are moved to their
// places along the cycles of that permutation.
void KeySorter::small_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth) {
  struct Item {
    std::uint64_t key;
    std::uint32_t at;
  };
  Item items[kMidRange];
  for (std::size_t i = 0; i < n; ++i)
    items[i] = {prefix(base + i * size_, depth), static_cast<std::uint32_t>(i)};
  const std::uint32_t rest = depth + 8;
  std::sort(items, items + n, [&](const Item& a, const Item& b) {
    if (a.key != b.key) return a.key < b.key;
    return compare_from(base + a.at * size_, base + b.at * size_, rest) < 0;
  });
  // Place k takes the entry from items[k].at.
  std::uint8_t* carried = spare_.data();
  bool done[kMidRange] = {};
  for (std::size_t k = 0; k < n; ++k) {
    if (done[k] || items[k].at == k) continue;
    copy_entry(carried, base + k * size_);
    std::size_t j = k;
    while (items[j].at != k) {
      copy_entry(base + j * size_, base + items[j].at * size_);
      done[j] = true;
      j = items[j].at;
    }
    copy_entry(base + j * size_, carried);
    done[j] = true;
  }
}

// Key bytes from depth on that every entry of the range shares with the
// first (at least 1: the caller found them all equal at depth).
std::uint32_t KeySorter::shared_key_bytes(const std::uint8_t* base, std::size_t n,
                                          std::uint32_t depth) const {
  std::uint32_t shared = key_length_ - depth;
  const std::uint8_t* first = base + 4 + depth;
  for (std::size_t i = 1; i < n && shared > 1; ++i) {
    const std::uint8_t* other = base + i * size_ + 4 + depth;
    std::uint32_t k = 0;
    while (k + 8 <= shared && std::memcmp(first + k, other + k, 8) == 0) k += 8;
    while (k < shared && first[k] == other[k]) ++k;
    shared = k;
  }
  return shared < 1 ? 1 : shared;
}

// Sorts the range on its digits from depth on (the digits before are equal
// throughout), moving the entries into the buckets of one digit at a time
// in place. Every bucket but the largest is sorted by a call of its own and
// the largest in the loop, so the calls nest at most log2(n) deep.
void KeySorter::radix_sort(std::uint8_t* base, std::size_t n, std::uint32_t depth) {
  const std::uint32_t digits = key_length_ + 4;
  for (;;) {
    if (n <= kSmallRange) {
      insertion_sort(base, n, depth);
      return;
    }
    if (n <= kMidRange) {
      small_sort(base, n, depth);
      return;
    }
    if (depth >= digits) return;  // no two entries have the same record number
    std::size_t count[256] = {};
    if (depth < key_length_) {
      const std::uint8_t* p = base + 4 + depth;
      for (std::size_t i = 0; i < n; ++i, p += size_) ++count[*p];
    } else {
      const std::uint8_t* p = base + 3 - (depth - key_length_);
      for (std::size_t i = 0; i < n; ++i, p += size_) ++count[*p];
    }
    if (count[digit(base, depth)] == n) {
      depth += depth < key_length_ ? shared_key_bytes(base, n, depth) : 1;
      continue;
    }
    std::size_t start[256];
    std::size_t next[256];
    std::size_t at = 0;
    unsigned largest = 0;
    for (unsigned b = 0; b < 256; ++b) {
      start[b] = next[b] = at;
      at += count[b];
      if (count[b] > count[largest]) largest = b;
    }
    // Rounds over the buckets not yet complete: every entry in a bucket's
    // open part goes to the next free place of its own bucket, the entry
    // found there taking its place for a later round. The entries of one
    // round are read one after another, so their reads do not wait on each
    // other as they would along a cycle; once one bucket alone is open, it
    // holds its own entries only.
    unsigned open[256];
    unsigned open_count = 0;
    for (unsigned b = 0; b < 256; ++b)
      if (count[b] > 0) open[open_count++] = b;
    std::uint8_t* carried = spare_.data();
    while (open_count > 1) {
      unsigned kept = 0;
      for (unsigned k = 0; k < open_count; ++k) {
        const unsigned b = open[k];
        const std::size_t end = start[b] + count[b];
        for (std::size_t i = next[b]; i < end; ++i) {
          std::uint8_t* item = base + i * size_;
          const std::size_t to = next[digit(item, depth)]++;
          if (to == i) continue;
          std::uint8_t* place = base + to * size_;
          copy_entry(carried, place);
          copy_entry(place, item);
          copy_entry(item, carried);
        }
        if (next[b] != end) open[kept++] = b;
      }
      open_count = kept;
    }
    for (unsigned b = 0; b < 256; ++b)
      if (b != largest && count[b] > 1) radix_sort(base + start[b] * size_, count[b], depth + 1);
    base += start[largest] * size_;
    n = count[largest];
    ++depth;
  }
}

int KeySorter::write_buffer_as_run() {
  sort_buffer();
  const std::size_t bytes = std::size_t{buffered_} * size_;
  Run run{0, buffered_};
  if (!run_file_->reserve(bytes, run.offset) || !run_file_->write_at(run.offset, entries_, bytes))
    return -1;
  runs_.push_back(run);
  buffered_ = 0;
  return 0;
}

int KeySorter::seal() {
  if (sealed_) return 0;
  sealed_ = true;
  if (runs_.empty()) {
    sort_buffer();
    return 0;
  }
  return buffered_ > 0 ? write_buffer_as_run() : 0;
}

std::uint8_t* KeySorter::take_tail(std::size_t bytes) {
  if (!sealed_ || bytes > usable_) return nullptr;
  const std::size_t rest = usable_ - bytes;
  if (runs_.empty()) {
    if (rest < std::size_t{buffered_} * size_) return nullptr;
  } else if (rest < usable_ / 2 || rest < 4 * std::size_t{size_}) {
    return nullptr;
  }
  usable_ = rest;
  return area_ + rest;
}

int KeySorter::finish(KeyEntrySink& sink) {
  if (!sealed_ && seal() != 0) return -1;
  if (runs_.empty()) return buffered_ > 0 ? sink.put(entries_, buffered_) : 0;

  // The merge reads through the whole usable area. When the runs are too
  // many for read buffers of a useful size, consecutive groups of them are
  // first merged into longer runs at the end of the file.
  const std::size_t stage =
      std::max<std::size_t>(size_, round_down(std::min(kStageBytes, usable_ / 8), size_));
  const std::size_t region = usable_ - stage;
  const std::size_t min_share = std::max<std::size_t>(
      size_, round_down(std::min(kMinShareBytes, usable_ / kMinFanIn), size_));
  const std::size_t fan_in = std::max<std::size_t>(2, region / min_share);
  std::vector<Run> runs = runs_;
  while (runs.size() > fan_in) {
    std::vector<Run> longer;
    for (std::size_t i = 0; i < runs.size(); i += fan_in) {
      const std::size_t n = std::min(fan_in, runs.size() - i);
      if (n == 1) {
        longer.push_back(runs[i]);
        continue;
      }
      const std::vector<Run> group(runs.begin() + static_cast<std::ptrdiff_t>(i),
                                   runs.begin() + static_cast<std::ptrdiff_t>(i + n));
      Run out;
      if (const int r = merge(group, area_, usable_, nullptr, &out); r != 0) return r;
      longer.push_back(out);
    }
    runs.swap(longer);
    ++passes_;
  }
  return merge(runs, area_, usable_, &sink, nullptr);
}

int KeySorter::merge(const std::vector<Run>& runs, std::uint8_t* region, std::size_t region_size,
                     KeyEntrySink* sink, Run* out) {
  struct Way {
    std::uint64_t next = 0;  // file offset of the entries not yet read
    std::uint64_t left = 0;  // entries not yet read
    std::uint8_t* buffer = nullptr;
    std::uint8_t* current = nullptr;
    std::uint8_t* end = nullptr;  // behind the entries in the buffer
    std::uint64_t key = 0;        // prefix of the current entry
  };
  const std::size_t stage_bytes =
      std::max<std::size_t>(size_, round_down(std::min(kStageBytes, region_size / 8), size_));
  if (region_size < stage_bytes) return -1;
  const std::size_t share = round_down((region_size - stage_bytes) / runs.size(), size_);
  const std::uint64_t share_entries = share / size_;
  if (share_entries == 0) return -1;
  std::uint8_t* stage = region + runs.size() * share;
  const std::size_t stage_entries = stage_bytes / size_;

  std::vector<Way> ways(runs.size());
  auto refill = [&](Way& w) {
    const std::uint64_t n = std::min<std::uint64_t>(share_entries, w.left);
    const std::size_t bytes = static_cast<std::size_t>(n * size_);
    if (!run_file_->read_at(w.next, w.buffer, bytes)) return false;
    w.next += bytes;
    w.left -= n;
    w.current = w.buffer;
    w.end = w.buffer + bytes;
    w.key = prefix(w.current, 0);
    return true;
  };
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const Way& x = ways[a];
    const Way& y = ways[b];
    if (x.key != y.key) return x.key < y.key;
    return compare_key_entries(x.current, y.current, key_length_) < 0;
  };

  std::vector<std::uint32_t> heap;
  heap.reserve(runs.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Way& w = ways[i];
    w.next = runs[i].offset;
    w.left = runs[i].count;
    w.buffer = region + i * share;
    total += runs[i].count;
    if (w.left == 0) continue;
    if (!refill(w)) return -1;
    heap.push_back(static_cast<std::uint32_t>(i));
  }
  auto sift_down = [&](std::size_t i) {
    const std::size_t n = heap.size();
    const std::uint32_t item = heap[i];
    while (true) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && before(heap[child + 1], heap[child])) ++child;
      if (!before(heap[child], item)) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = item;
  };
  for (std::size_t i = heap.size() / 2; i-- > 0;) sift_down(i);

  std::uint64_t out_at = 0;
  if (out != nullptr) {
    if (!run_file_->reserve(total * size_, out_at)) return -1;
    out->offset = out_at;
    out->count = total;
  }
  std::size_t staged = 0;
  auto flush = [&]() -> int {
    if (staged == 0) return 0;
    int r = 0;
    if (sink != nullptr) {
      r = sink->put(stage, staged);
    } else {
      const std::size_t bytes = staged * size_;
      r = run_file_->write_at(out_at, stage, bytes) ? 0 : -1;
      out_at += bytes;
    }
    staged = 0;
    return r;
  };
  while (!heap.empty()) {
    const std::uint32_t top = heap[0];
    Way& w = ways[top];
    copy_entry(stage + staged * size_, w.current);
    if (++staged == stage_entries) {
      if (const int r = flush(); r != 0) return r;
    }
    w.current += size_;
    if (w.current == w.end) {
      if (w.left > 0) {
        if (!refill(w)) return -1;
      } else {
        heap[0] = heap.back();
        heap.pop_back();
        if (heap.empty()) break;
      }
    } else {
      w.key = prefix(w.current, 0);
    }
    sift_down(0);
  }
  return flush();
}

}  // namespace tolx
