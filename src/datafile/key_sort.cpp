// Sorting of key entries: sorted runs in a pool area, a run file when the
// area fills, and a streaming k-way merge (a binary heap over the runs).
#include "datafile/key_sort.h"

#include <algorithm>
#include <cstring>

#include "runtime/bytes.h"
#include "runtime/file_io.h"

namespace tolx {

namespace {

constexpr std::size_t kStageBytes = 16 * 1024;    // most bytes one run-file write takes
constexpr std::size_t kMinShareBytes = 4 * 1024;  // read buffer of a merge way, when it fits
constexpr std::size_t kMinFanIn = 16;             // ways a small area still merges at once
constexpr std::ptrdiff_t kSmallGroup = 16;        // groups finished by insertion sort

std::size_t round_down(std::size_t bytes, std::size_t unit) { return bytes / unit * unit; }

// The first four key bytes, most significant first, zero-filled when the key
// is shorter: the integer order of two prefixes is their byte order.
std::uint32_t key_prefix(const std::uint8_t* entry, std::uint32_t key_length) {
  std::uint32_t prefix = 0;
  for (std::uint32_t i = 0; i < 4; ++i)
    prefix = (prefix << 8) | (i < key_length ? entry[4 + i] : 0u);
  return prefix;
}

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

KeySorter::~KeySorter() { discard(); }

bool KeySorter::init(std::uint8_t* area, std::size_t area_size, std::uint32_t entry_size,
                     std::string run_path) {
  if (area == nullptr || entry_size < 4) return false;
  area_ = area;
  area_size_ = area_size;
  size_ = entry_size;
  key_length_ = entry_size - 4;
  run_path_ = std::move(run_path);

  stage_size_ =
      std::max<std::size_t>(size_, round_down(std::min(kStageBytes, area_size / 8), size_));
  if (area_size < stage_size_) return false;
  stage_ = area;
  entries_ = area + stage_size_;
  const std::size_t rest = area_size - stage_size_;
  if (rest <= 7) return false;
  std::uint64_t slots = (rest - 7) / (std::uint64_t{size_} + 8);
  if (slots > 0xFFFFFFFFu) slots = 0xFFFFFFFFu;
  if (slots < 2) return false;
  capacity_ = static_cast<std::uint32_t>(slots);
  // The order array is 8-byte aligned behind the entries (pool blocks carry
  // no alignment of their own); the 7 bytes held back above cover the gap.
  std::uint8_t* behind = entries_ + std::size_t{capacity_} * size_;
  const std::size_t pad = (8 - reinterpret_cast<std::uintptr_t>(behind) % 8) % 8;
  order_ = reinterpret_cast<std::uint64_t*>(behind + pad);
  return true;
}

int KeySorter::add(const std::uint8_t* entry) {
  std::memcpy(entry_at(buffered_), entry, size_);
  order_[buffered_] = (std::uint64_t{key_prefix(entry, key_length_)} << 32) | buffered_;
  ++buffered_;
  ++count_;
  if (buffered_ == capacity_) return write_buffer_as_run();
  return 0;
}

void KeySorter::sort_buffer() {
  // Slots follow the arrival order, which is the record order, so the slot
  // in the low half breaks ties between equal key values correctly.
  std::sort(order_, order_ + buffered_);
  if (key_length_ > 4) refine_groups(order_, order_ + buffered_, 4);
}

// The range is in order up to key byte `depth`: each group of equal prefixes
// in it is ordered by the next four key bytes, and so on to the key's end.
void KeySorter::refine_groups(std::uint64_t* begin, std::uint64_t* end, std::uint32_t depth) {
  for (std::uint64_t* group = begin; group != end;) {
    std::uint64_t* group_end = group + 1;
    while (group_end != end && (*group_end >> 32) == (*group >> 32)) ++group_end;
    if (group_end - group > 1) refine(group, group_end, depth);
    group = group_end;
  }
}

void KeySorter::refine(std::uint64_t* begin, std::uint64_t* end, std::uint32_t depth) {
  const std::uint32_t rest = key_length_ - depth;
  if (end - begin <= kSmallGroup) {
    // Insertion sort on the remaining key bytes, then the slot.
    auto before = [&](std::uint64_t a, std::uint64_t b) {
      const int c = std::memcmp(entry_at(static_cast<std::uint32_t>(a)) + 4 + depth,
                                entry_at(static_cast<std::uint32_t>(b)) + 4 + depth, rest);
      return c != 0 ? c < 0 : static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
    };
    for (std::uint64_t* i = begin + 1; i < end; ++i) {
      const std::uint64_t item = *i;
      std::uint64_t* j = i;
      for (; j > begin && before(item, j[-1]); --j) *j = j[-1];
      *j = item;
    }
    return;
  }
  // The next four key bytes become the prefix. A group whose prefixes are
  // all equal keeps its slot order without a sort.
  bool equal = true;
  std::uint32_t first = 0;
  for (std::uint64_t* p = begin; p != end; ++p) {
    const auto slot = static_cast<std::uint32_t>(*p);
    const std::uint32_t prefix = key_prefix(entry_at(slot) + depth, rest);
    if (p == begin) first = prefix;
    equal = equal && prefix == first;
    *p = (std::uint64_t{prefix} << 32) | slot;
  }
  if (!equal) std::sort(begin, end);
  if (rest > 4) refine_groups(begin, end, depth + 4);
}

int KeySorter::append_bytes(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return 0;
  if (!write_at(run_file_, run_end_, bytes, n)) return -1;
  run_end_ += n;
  return 0;
}

int KeySorter::stage(const std::uint8_t* entry) {
  std::memcpy(stage_ + staged_, entry, size_);
  staged_ += size_;
  return staged_ + size_ > stage_size_ ? flush_stage() : 0;
}

int KeySorter::flush_stage() {
  const int result = append_bytes(stage_, staged_);
  staged_ = 0;
  return result;
}

int KeySorter::write_buffer_as_run() {
  if (run_file_ == kNoHandle && fs().create(run_path_, run_file_) != fs_ok) {
    run_file_ = kNoHandle;
    return -1;
  }
  sort_buffer();
  const Run run{run_end_, buffered_};
  for (std::uint32_t i = 0; i < buffered_; ++i)
    if (stage(entry_at(static_cast<std::uint32_t>(order_[i]))) != 0) return -1;
  if (flush_stage() != 0) return -1;
  runs_.push_back(run);
  buffered_ = 0;
  return 0;
}

int KeySorter::finish(KeyEntrySink& sink) {
  if (runs_.empty()) {
    sort_buffer();
    for (std::uint32_t i = 0; i < buffered_; ++i)
      if (const int r = sink.put(entry_at(static_cast<std::uint32_t>(order_[i]))); r != 0) return r;
    return 0;
  }
  if (buffered_ > 0 && write_buffer_as_run() != 0) return -1;

  // The merge reads through the whole space behind the staging buffer. When
  // the runs are too many for read buffers of a useful size, consecutive
  // groups of them are first merged into longer runs at the end of the file.
  const std::size_t region = area_size_ - stage_size_;
  const std::size_t min_share =
      std::max<std::size_t>(size_, round_down(std::min(kMinShareBytes, region / kMinFanIn), size_));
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
      std::vector<Run> group(runs.begin() + static_cast<std::ptrdiff_t>(i),
                             runs.begin() + static_cast<std::ptrdiff_t>(i + n));
      Run out;
      if (const int r = merge(group, nullptr, &out); r != 0) return r;
      longer.push_back(out);
    }
    runs.swap(longer);
    ++passes_;
  }
  return merge(runs, &sink, nullptr);
}

int KeySorter::merge(std::vector<Run>& runs, KeyEntrySink* sink, Run* out) {
  struct Way {
    std::uint64_t next = 0;  // file offset of the entries not yet read
    std::uint64_t left = 0;  // entries not yet read
    std::uint8_t* buffer = nullptr;
    std::uint32_t held = 0;  // entries in the buffer
    std::uint32_t at = 0;    // current entry in the buffer
  };
  const std::size_t region = area_size_ - stage_size_;
  const std::size_t share = round_down(region / runs.size(), size_);
  const std::uint64_t share_entries = share / size_;
  if (share_entries == 0) return -1;

  std::vector<Way> ways(runs.size());
  auto refill = [&](Way& w) {
    const std::uint64_t n = std::min<std::uint64_t>(share_entries, w.left);
    const std::size_t bytes = static_cast<std::size_t>(n * size_);
    if (!read_at(run_file_, w.next, w.buffer, bytes)) return false;
    w.next += bytes;
    w.left -= n;
    w.held = static_cast<std::uint32_t>(n);
    w.at = 0;
    return true;
  };
  auto current = [&](std::uint32_t i) { return ways[i].buffer + std::size_t{ways[i].at} * size_; };
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    return compare_key_entries(current(a), current(b), key_length_) < 0;
  };

  std::vector<std::uint32_t> heap;
  heap.reserve(runs.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Way& w = ways[i];
    w.next = runs[i].offset;
    w.left = runs[i].count;
    w.buffer = entries_ + i * share;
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

  if (out != nullptr) {
    out->offset = run_end_;
    out->count = total;
  }
  while (!heap.empty()) {
    const std::uint32_t top = heap[0];
    const std::uint8_t* entry = current(top);
    if (sink != nullptr) {
      if (const int r = sink->put(entry); r != 0) return r;
    } else if (stage(entry) != 0) {
      return -1;
    }
    Way& w = ways[top];
    if (++w.at == w.held) {
      if (w.left > 0) {
        if (!refill(w)) return -1;
      } else {
        heap[0] = heap.back();
        heap.pop_back();
      }
    }
    if (!heap.empty()) sift_down(0);
  }
  if (out != nullptr && flush_stage() != 0) return -1;
  return 0;
}

int KeySorter::discard() {
  if (run_file_ == kNoHandle) return 0;
  const int closed = fs().close(run_file_);
  run_file_ = kNoHandle;
  const int removed = fs().remove(run_path_);
  return closed == fs_ok && removed == fs_ok ? 0 : -1;
}

}  // namespace tolx
