// The memory pool, and the item lists built on it.
//
// Free-block header, at the block's arena offset: next (u32), prev (u32),
// size (u32). Links are arena offsets; the sentinel sits right after the
// arena, at offset arena_size(), so it compares above every block.
//
// List item: next (u32), prev (u32), data (fixed lists); next, prev, size
// (u32), data (variable lists). kListEnd in a link stands for the header.

#include "runtime/pool.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/bytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLX_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLX_POOL_POISONING 1
#endif
#endif
#ifdef TOLX_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace tolx {

namespace {

constexpr std::uint32_t kMinBlock = 12;

// Under AddressSanitizer every byte of the arena is poisoned but those of
// the blocks handed out, free-block headers included (the header accessors
// below open them for the moment of the access), so that a read or write
// past the end of a pool block, or into a freed one, is reported like one
// past a heap block. Without it these do nothing.
void poison(std::uint8_t* a, std::uint32_t offset, std::uint32_t length) {
#ifdef TOLX_POOL_POISONING
  if (length > 0) ASAN_POISON_MEMORY_REGION(a + offset, length);
#else
  (void)a, (void)offset, (void)length;
#endif
}
void unpoison(std::uint8_t* a, std::uint32_t offset, std::uint32_t length) {
#ifdef TOLX_POOL_POISONING
  if (length > 0) ASAN_UNPOISON_MEMORY_REGION(a + offset, length);
#else
  (void)a, (void)offset, (void)length;
#endif
}

// Header fields of a free block (also of the sentinel). After each access
// the whole header is poisoned again: AddressSanitizer guards memory in
// 8-byte granules, and closing only the word touched could leave the
// header's other bytes open.
std::uint32_t load_header(const std::uint8_t* a, std::uint32_t b, std::uint32_t field) {
  auto* p = const_cast<std::uint8_t*>(a);
  unpoison(p, b + field, 4);
  const std::uint32_t v = load_le32(a + b + field);
  poison(p, b, kMinBlock);
  return v;
}
void store_header(std::uint8_t* a, std::uint32_t b, std::uint32_t field, std::uint32_t v) {
  unpoison(a, b + field, 4);
  store_le32(a + b + field, v);
  poison(a, b, kMinBlock);
}
std::uint32_t block_next(const std::uint8_t* a, std::uint32_t b) { return load_header(a, b, 0); }
std::uint32_t block_prev(const std::uint8_t* a, std::uint32_t b) { return load_header(a, b, 4); }
std::uint32_t block_size(const std::uint8_t* a, std::uint32_t b) { return load_header(a, b, 8); }
void set_block_next(std::uint8_t* a, std::uint32_t b, std::uint32_t v) { store_header(a, b, 0, v); }
void set_block_prev(std::uint8_t* a, std::uint32_t b, std::uint32_t v) { store_header(a, b, 4, v); }
void set_block_size(std::uint8_t* a, std::uint32_t b, std::uint32_t v) { store_header(a, b, 8, v); }

void write_block(std::uint8_t* a, std::uint32_t b, std::uint32_t next, std::uint32_t prev,
                 std::uint32_t size) {
  set_block_next(a, b, next);
  set_block_prev(a, b, prev);
  set_block_size(a, b, size);
}

}  // namespace

// ---- MemPool ------------------------------------------------------------

MemPool::MemPool(std::uint32_t arena_size) {
  size_ = arena_size > kMaxPoolSize ? kMaxPoolSize : arena_size;
  arena_ = static_cast<std::uint8_t*>(std::calloc(std::size_t{size_} + kMinBlock, 1));
  if (arena_ == nullptr) {
    // No room for the arena asked for: an empty pool, in which every
    // allocation fails and the callers report insufficient memory.
    size_ = 0;
    arena_ = static_cast<std::uint8_t*>(std::calloc(kMinBlock, 1));
    if (arena_ == nullptr) std::abort();
  }
  const std::uint32_t s = sentinel();
  rover_ = s;
  if (size_ >= kMinBlock) {
    write_block(arena_, 0, s, s, size_);
    write_block(arena_, s, 0, 0, 0);
    poison(arena_, 0, size_);
  } else {
    write_block(arena_, s, s, s, 0);
  }
}

MemPool::~MemPool() {
  unpoison(arena_, 0, size_);
  std::free(arena_);
}

std::uint32_t MemPool::offset_of(const void* p) const {
  return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - arena_);
}

std::uint8_t* MemPool::search(std::uint32_t size) {
  const std::uint32_t s = sentinel();
  for (std::uint32_t b = block_next(arena_, s); b != s; b = block_next(arena_, b)) {
    const std::uint32_t have = block_size(arena_, b);
    const std::uint32_t next = block_next(arena_, b);
    const std::uint32_t prev = block_prev(arena_, b);
    if (have == size) {
      set_block_next(arena_, prev, next);
      set_block_prev(arena_, next, prev);
      if (rover_ == b) rover_ = prev;
      unpoison(arena_, b, size);
      return arena_ + b;
    }
    if (have > size && have - size >= kMinBlock) {
      // The front part is handed out; the rest takes the block's place.
      const std::uint32_t rest = b + size;
      write_block(arena_, rest, next, prev, have - size);
      set_block_next(arena_, prev, rest);
      set_block_prev(arena_, next, rest);
      if (rover_ == b) rover_ = rest;
      unpoison(arena_, b, size);
      return arena_ + b;
    }
    // Larger by 1 to 11 bytes: the rest could not hold a header; passed over.
  }
  return nullptr;
}

std::uint8_t* MemPool::alloc(std::uint32_t size) {
  std::unique_lock lock(mutex_);
  if (fail_countdown_ > 0) {
    if (fail_countdown_ == 1) {
      if (!fail_persistent_) fail_countdown_ = 0;
      ++injected_;
      return nullptr;
    }
    --fail_countdown_;
  }
  if (size < kMinBlock) size = kMinBlock;
  const std::uint32_t s = sentinel();
  if (block_next(arena_, s) == s) return nullptr;  // empty free list
  for (;;) {
    if (std::uint8_t* p = search(size)) return p;
    const OutOfMemoryHandler handler = handler_;
    if (handler == nullptr) return nullptr;
    // The handler may free blocks itself.
    lock.unlock();
    const int answer = handler(size);
    lock.lock();
    if (answer == -1) return search(size);
  }
}

void MemPool::free(void* block, std::uint32_t size) {
  if (block == nullptr) return;
  std::lock_guard lock(mutex_);
  release(block, size);
}

void MemPool::release(void* block, std::uint32_t size) {
  if (size < kMinBlock) size = kMinBlock;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const auto base = reinterpret_cast<std::uintptr_t>(arena_);
  if (at < base || at - base >= size_) return;
  const auto f = static_cast<std::uint32_t>(at - base);
  if (size > size_ - f) return;
  const std::uint32_t end = f + size;
  const std::uint32_t s = sentinel();

  // Every free block below the rover ends below it, so none of them can be
  // the freed block's neighbour: the walk may start at the rover.
  std::uint32_t prev = s;
  std::uint32_t start = block_next(arena_, s);
  if (rover_ != s && rover_ < f) {
    start = rover_;
    prev = block_prev(arena_, rover_);
  }
  for (std::uint32_t b = start; b != s; prev = b, b = block_next(arena_, b)) {
    const std::uint32_t bsize = block_size(arena_, b);
    const std::uint32_t bend = b + bsize;
    if (b >= end || bend <= f) {
      // No overlap: the usual case.
    } else {
      return;  // overlaps a free block: freed twice or with a wrong size
    }
    if (b > f) {
      // The first free block above the freed one: insert before it, and
      // merge the two when they touch.
      if (end == b) {
        const std::uint32_t next = block_next(arena_, b);
        write_block(arena_, f, next, prev, size + bsize);
        set_block_next(arena_, prev, f);
        set_block_prev(arena_, next, f);
        poison(arena_, f, size);
      } else {
        write_block(arena_, f, b, prev, size);
        set_block_next(arena_, prev, f);
        set_block_prev(arena_, b, f);
        poison(arena_, f, size);
      }
      rover_ = f;
      return;
    }
    if (bend == f) {
      // A free block ends where the freed one starts: it grows, and takes
      // its successor in too when they now touch.
      std::uint32_t grown = bsize + size;
      const std::uint32_t next = block_next(arena_, b);
      if (next != s && next == b + grown) {
        // The successor must not reach into the freed range either.
        grown += block_size(arena_, next);
        const std::uint32_t after = block_next(arena_, next);
        set_block_next(arena_, b, after);
        set_block_prev(arena_, after, b);
      } else if (next != s && next < end) {
        return;  // the freed range overlaps the successor
      }
      set_block_size(arena_, b, grown);
      rover_ = b;
      poison(arena_, f, size);
      return;
    }
  }
  // Above every free block: appended at the end.
  write_block(arena_, f, s, prev, size);
  set_block_next(arena_, prev, f);
  set_block_prev(arena_, s, f);
  rover_ = f;
  poison(arena_, f, size);
}

std::uint32_t MemPool::set_out_of_memory_handler(OutOfMemoryHandler handler,
                                                 void (*exit_routine)()) {
  std::lock_guard lock(mutex_);
  handler_ = handler;
  if (exit_routine != nullptr) std::atexit(exit_routine);
  return size_;
}

std::uint32_t MemPool::largest_free() const {
  std::lock_guard lock(mutex_);
  std::uint32_t largest = 0;
  const std::uint32_t s = sentinel();
  for (std::uint32_t b = block_next(arena_, s); b != s; b = block_next(arena_, b)) {
    const std::uint32_t have = block_size(arena_, b);
    if (have > largest) largest = have;
  }
  return largest;
}

std::uint64_t MemPool::total_free() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  const std::uint32_t s = sentinel();
  for (std::uint32_t b = block_next(arena_, s); b != s; b = block_next(arena_, b)) {
    total += block_size(arena_, b);
  }
  return total;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> MemPool::free_blocks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
  const std::uint32_t s = sentinel();
  for (std::uint32_t b = block_next(arena_, s); b != s; b = block_next(arena_, b)) {
    blocks.emplace_back(b, block_size(arena_, b));
  }
  return blocks;
}

void MemPool::fail_allocation_after(int countdown, bool persistent) {
  std::lock_guard lock(mutex_);
  fail_countdown_ = countdown > 0 ? countdown : 0;
  fail_persistent_ = persistent;
}

// ---- The process pool ---------------------------------------------------

namespace {

std::unique_ptr<MemPool>& process_pool() {
  static std::unique_ptr<MemPool> p;
  return p;
}

}  // namespace

std::uint32_t pool_size_from_text(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultPoolSize;
  std::uint64_t value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    if (value > kMaxPoolSize) value = std::uint64_t{kMaxPoolSize} + 1;  // stays "too big"
  }
  if (c == text) return kDefaultPoolSize;
  std::uint64_t unit = 1;
  if (*c == 'K' || *c == 'k') {
    unit = 1024;
    ++c;
  } else if (*c == 'M' || *c == 'm') {
    unit = std::uint64_t{1024} * 1024;
    ++c;
  }
  if (*c != '\0') return kDefaultPoolSize;
  value *= unit;
  return value > kMaxPoolSize ? kMaxPoolSize : static_cast<std::uint32_t>(value);
}

MemPool& pool() {
  auto& p = process_pool();
  if (!p) p = std::make_unique<MemPool>(kDefaultPoolSize);
  return *p;
}

void reset_pool(std::uint32_t arena_size) {
  auto& p = process_pool();
  p.reset();
  p = std::make_unique<MemPool>(arena_size);
}

std::uint8_t* pool_alloc(std::uint32_t size) { return pool().alloc(size); }
void pool_free(void* block, std::uint32_t size) { pool().free(block, size); }
std::uint32_t pool_set_out_of_memory_handler(MemPool::OutOfMemoryHandler handler,
                                             void (*exit_routine)()) {
  return pool().set_out_of_memory_handler(handler, exit_routine);
}
std::uint32_t pool_largest_free() { return pool().largest_free(); }
std::uint64_t pool_total_free() { return pool().total_free(); }

// ---- Lists of fixed-size items ------------------------------------------

namespace {

// Chains of list nodes linked through their first u32 (the next link of
// both list kinds), ending with kListEnd.

// Merges two ordered chains; on ties the node of x comes first.
template <class Less>
std::uint32_t merge_chains(std::uint8_t* a, std::uint32_t x, std::uint32_t y, Less& less) {
  std::uint32_t head = kListEnd;
  std::uint32_t tail = kListEnd;
  auto take = [&](std::uint32_t& from) {
    const std::uint32_t n = from;
    from = load_le32(a + n);
    if (tail == kListEnd) {
      head = n;
    } else {
      store_le32(a + tail, n);
    }
    tail = n;
  };
  while (x != kListEnd && y != kListEnd) take(less(y, x) ? y : x);
  const std::uint32_t rest = x != kListEnd ? x : y;
  if (tail == kListEnd) return rest;
  store_le32(a + tail, rest);
  return head;
}

// A stable bottom-up merge sort of a chain, done on the links alone (no
// memory needed); returns the new head. Bin i holds 2^i nodes that came
// before those of the lower bins.
template <class Less>
std::uint32_t merge_sort_chain(std::uint8_t* a, std::uint32_t head, Less less) {
  std::uint32_t bins[33];
  for (auto& b : bins) b = kListEnd;
  while (head != kListEnd) {
    std::uint32_t carry = head;
    head = load_le32(a + head);
    store_le32(a + carry, kListEnd);
    int i = 0;
    for (; i < 32 && bins[i] != kListEnd; ++i) {
      carry = merge_chains(a, bins[i], carry, less);
      bins[i] = kListEnd;
    }
    bins[i] = i == 32 ? merge_chains(a, bins[i], carry, less) : carry;
  }
  std::uint32_t result = kListEnd;
  for (auto b : bins) result = merge_chains(a, b, result, less);
  return result;
}

// Orders a chain by ascending address, so that its nodes can be freed in
// one pass over the free list: freeing a sorted list in its own order would
// otherwise walk the free list once per node.
std::uint32_t sort_by_address(std::uint8_t* a, std::uint32_t head) {
  for (std::uint32_t n = head; n != kListEnd;) {
    const std::uint32_t next = load_le32(a + n);
    if (next != kListEnd && next < n) {
      return merge_sort_chain(a, head, [](std::uint32_t x, std::uint32_t y) { return x < y; });
    }
    n = next;
  }
  return head;  // ascending already
}

// The links of a list's nodes ([next][prev] at the node's start), for both
// kinds of list; kListEnd stands for the list's header.
template <class List>
struct ChainLinks {
  List& list;
  std::uint8_t* a;

  explicit ChainLinks(List& l) : list(l), a(l.owner->base()) {}
  std::uint32_t next(std::uint32_t n) const {
    return n == kListEnd ? list.first : load_le32(a + n);
  }
  std::uint32_t prev(std::uint32_t n) const {
    return n == kListEnd ? list.last : load_le32(a + n + 4);
  }
  void set_next(std::uint32_t n, std::uint32_t v) {
    if (n == kListEnd) {
      list.first = v;
    } else {
      store_le32(a + n, v);
    }
  }
  void set_prev(std::uint32_t n, std::uint32_t v) {
    if (n == kListEnd) {
      list.last = v;
    } else {
      store_le32(a + n + 4, v);
    }
  }
  // Links node n in before node `before` (kListEnd: at the end).
  void link_before(std::uint32_t before, std::uint32_t n) {
    const std::uint32_t prev_node = prev(before);
    set_next(n, before);
    set_prev(n, prev_node);
    set_next(prev_node, n);
    set_prev(before, n);
  }
  void unlink(std::uint32_t n) {
    const std::uint32_t next_node = next(n);
    const std::uint32_t prev_node = prev(n);
    set_next(prev_node, next_node);
    set_prev(next_node, prev_node);
  }
};

// Frees every node of the list in address order (node_size(n) gives the
// bytes of node n) and leaves the list empty.
template <class List, class NodeSize>
void free_nodes(List& list, NodeSize node_size) {
  if (list.owner != nullptr && list.first != kListEnd) {
    MemPool& p = *list.owner;
    for (std::uint32_t n = sort_by_address(p.base(), list.first); n != kListEnd;) {
      const std::uint32_t next = load_le32(p.at(n));
      p.free(p.at(n), node_size(n));
      n = next;
    }
  }
  list.first = kListEnd;
  list.last = kListEnd;
  list.count = 0;
}

// Links of a fixed-size list.
struct Links : ChainLinks<ItemList> {
  using ChainLinks::ChainLinks;
  const std::uint8_t* data(std::uint32_t n) const { return a + n + kItemOverhead; }
};

std::uint32_t node_of(const MemPool& p, const std::uint8_t* item) {
  return p.offset_of(item) - kItemOverhead;
}

}  // namespace

void list_init(ItemList& list, std::uint16_t item_size) {
  list.first = kListEnd;
  list.last = kListEnd;
  list.count = 0;
  list.item_size = item_size;
  list.owner = &pool();
}

std::uint8_t* list_append(ItemList& list, const void* data) {
  MemPool& p = *list.owner;
  std::uint8_t* node = p.alloc(std::uint32_t{list.item_size} + kItemOverhead);
  if (node == nullptr) return nullptr;
  std::uint8_t* item = node + kItemOverhead;
  if (data != nullptr) {
    std::memcpy(item, data, list.item_size);
  } else {
    std::memset(item, 0, list.item_size);
  }
  const std::uint32_t n = p.offset_of(node);
  Links(list).link_before(kListEnd, n);
  ++list.count;
  return item;
}

std::uint8_t* list_nth(const ItemList& list, std::uint32_t& position) {
  if (list.count == 0 || list.first == kListEnd) return nullptr;
  Links l(const_cast<ItemList&>(list));
  if (position == 0 || position > list.count) position = list.count;
  std::uint32_t n;
  if (position > list.count / 2) {
    n = list.last;
    for (std::uint32_t at = list.count; at > position; --at) n = l.prev(n);
  } else {
    n = list.first;
    for (std::uint32_t at = 1; at < position; ++at) n = l.next(n);
  }
  return l.a + n + kItemOverhead;
}

std::int64_t list_position(const ItemList& list, const std::uint8_t* item) {
  if (item == nullptr || list.owner == nullptr) return -1;
  Links l(const_cast<ItemList&>(list));
  std::int64_t at = 1;
  for (std::uint32_t n = list.first; n != kListEnd; n = l.next(n), ++at) {
    if (l.data(n) == item) return at;
  }
  return -1;
}

void list_remove(ItemList& list, std::uint8_t* item) {
  if (item == nullptr) return;
  MemPool& p = *list.owner;
  const std::uint32_t n = node_of(p, item);
  Links(list).unlink(n);
  --list.count;
  p.free(p.at(n), std::uint32_t{list.item_size} + kItemOverhead);
}

void list_free_all(ItemList& list) {
  const std::uint32_t node_size = std::uint32_t{list.item_size} + kItemOverhead;
  free_nodes(list, [node_size](std::uint32_t) { return node_size; });
}

std::uint8_t* list_first(const ItemList& list) {
  return list.first == kListEnd ? nullptr : list.owner->at(list.first) + kItemOverhead;
}

std::uint8_t* list_last(const ItemList& list) {
  return list.last == kListEnd ? nullptr : list.owner->at(list.last) + kItemOverhead;
}

std::uint8_t* list_next(const ItemList& list, const std::uint8_t* item) {
  const std::uint32_t next = load_le32(item - kItemOverhead);
  return next == kListEnd ? nullptr : list.owner->at(next) + kItemOverhead;
}

std::uint8_t* list_prev(const ItemList& list, const std::uint8_t* item) {
  const std::uint32_t prev = load_le32(item - kItemOverhead + 4);
  return prev == kListEnd ? nullptr : list.owner->at(prev) + kItemOverhead;
}

// ---- list_sort ----------------------------------------------------------

namespace {

constexpr std::uint32_t kInsertionRange = 50;

// Sorts ranges of a list in place by relinking. A range is named by the node
// before it (kListEnd: the header) and its length; sorting a range never
// changes the nodes around it, so a range stays named by them while another
// one is sorted. Items that compare equal keep their order throughout.
class ListSorter {
 public:
  ListSorter(ItemList& list, std::uint16_t key_offset, void* argument, ListCompare compare,
             int max_depth)
      : l_(list), key_(key_offset), arg_(argument), compare_(compare), max_depth_(max_depth) {}

  // budget: partitions this range may still take before it is finished by
  // merge sort instead (see below).
  int sort_range(std::uint32_t before, std::uint32_t count, int depth, int budget) {
    for (;;) {
      if (count < 2) return 0;
      if (count <= kInsertionRange) {
        insertion_sort(before, count);
        return 0;
      }
      if (budget == 0) {
        merge_sort(before, count);
        return 0;
      }
      --budget;
      // One walk finds out whether the range is in order already and where
      // its middle item is.
      const std::uint32_t first = l_.next(before);
      std::uint32_t middle = kListEnd;
      bool ordered = true;
      std::uint32_t n = first;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (i == count / 2) middle = n;
        const std::uint32_t next = l_.next(n);
        if (ordered && i + 1 < count && cmp(n, next) > 0) {
          ordered = false;
          if (middle != kListEnd) break;
        }
        n = next;
      }
      if (ordered) return 0;

      // Three chains, each in the range's order: below, equal to (the pivot
      // among them) and above the pivot; then relinked in place of the range.
      Chain lower, equal, upper;
      n = first;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t next = l_.next(n);
        const int c = n == middle ? 0 : cmp(n, middle);
        append(c < 0 ? lower : c == 0 ? equal : upper, n);
        n = next;
      }
      const std::uint32_t after = n;  // the node after the range
      std::uint32_t tail = before;
      tail = link_chain(tail, lower);
      const std::uint32_t before_upper = link_chain(tail, equal);
      tail = link_chain(before_upper, upper);
      l_.set_next(tail, after);
      l_.set_prev(after, tail);

      // Recurse into the smaller part, go on with the larger one here.
      if (depth >= max_depth_) return -1;
      if (lower.count <= upper.count) {
        if (sort_range(before, lower.count, depth + 1, budget) < 0) return -1;
        before = before_upper;
        count = upper.count;
      } else {
        if (sort_range(before_upper, upper.count, depth + 1, budget) < 0) return -1;
        count = lower.count;
      }
    }
  }

 private:
  struct Chain {
    std::uint32_t head = kListEnd;
    std::uint32_t tail = kListEnd;
    std::uint32_t count = 0;
  };

  int cmp(std::uint32_t x, std::uint32_t y) const {
    return compare_(l_.data(x) + key_, l_.data(y) + key_, arg_);
  }

  void append(Chain& c, std::uint32_t n) {
    if (c.count == 0) {
      c.head = n;
    } else {
      l_.set_next(c.tail, n);
      l_.set_prev(n, c.tail);
    }
    c.tail = n;
    ++c.count;
  }

  // Links the chain after tail; returns the new tail.
  std::uint32_t link_chain(std::uint32_t tail, const Chain& c) {
    if (c.count == 0) return tail;
    l_.set_next(tail, c.head);
    l_.set_prev(c.head, tail);
    return c.tail;
  }

  // Stable insertion sort: each item moves back past the items greater than
  // it, never past an equal one.
  void insertion_sort(std::uint32_t before, std::uint32_t count) {
    std::uint32_t sorted_last = l_.next(before);  // the first item is sorted
    for (std::uint32_t i = 1; i < count; ++i) {
      const std::uint32_t n = l_.next(sorted_last);
      std::uint32_t pos = sorted_last;
      while (pos != before && cmp(pos, n) > 0) pos = l_.prev(pos);
      if (pos == sorted_last) {
        sorted_last = n;
        continue;
      }
      // Unlink n (it follows sorted_last) and link it after pos.
      const std::uint32_t after_n = l_.next(n);
      l_.set_next(sorted_last, after_n);
      l_.set_prev(after_n, sorted_last);
      const std::uint32_t after_pos = l_.next(pos);
      l_.set_next(pos, n);
      l_.set_prev(n, pos);
      l_.set_next(n, after_pos);
      l_.set_prev(after_pos, n);
    }
  }

  // Sorts the range by a stable merge sort on the links and puts it back
  // between its neighbours. Since every step of the sort keeps equal items
  // in order, the result is the same as the quicksort's would have been.
  void merge_sort(std::uint32_t before, std::uint32_t count) {
    const std::uint32_t first = l_.next(before);
    std::uint32_t last = first;
    for (std::uint32_t i = 1; i < count; ++i) last = l_.next(last);
    const std::uint32_t after = l_.next(last);
    store_le32(l_.a + last, kListEnd);
    std::uint32_t n = merge_sort_chain(
        l_.a, first, [this](std::uint32_t x, std::uint32_t y) { return cmp(x, y) < 0; });
    std::uint32_t tail = before;
    for (; n != kListEnd; n = load_le32(l_.a + n)) {
      l_.set_next(tail, n);
      l_.set_prev(n, tail);
      tail = n;
    }
    l_.set_next(tail, after);
    l_.set_prev(after, tail);
  }

  Links l_;
  std::uint16_t key_;
  void* arg_;
  ListCompare compare_;
  int max_depth_;
};

}  // namespace

int list_sort_bounded(ItemList& list, std::uint16_t key_offset, void* argument, ListCompare compare,
                      int max_depth) {
  if (list.count < 2) return 1;
  ListSorter sorter(list, key_offset, argument, compare, max_depth);
  // Middle-item pivots split some common orders (rising then falling, for
  // one) badly at every step, which would make the sort quadratic. A range
  // that has been partitioned more than twice the logarithm of the list's
  // length times is finished by merge sort, bounding the work by n log n.
  const int budget = 2 * static_cast<int>(std::bit_width(list.count));
  return sorter.sort_range(kListEnd, list.count, 0, budget) < 0 ? -1 : 0;
}

int list_sort(ItemList& list, std::uint16_t key_offset, void* argument, ListCompare compare) {
  return list_sort_bounded(list, key_offset, argument, compare, kListSortDepth);
}

// ---- Lists of individually sized items ----------------------------------

namespace {

// Links of a list of individually sized items ([next][prev][size]).
struct VarLinks : ChainLinks<VarList> {
  using ChainLinks::ChainLinks;
  std::uint32_t size(std::uint32_t n) const { return load_le32(a + n + 8); }
};

// A new unlinked node holding a copy of the data; kListEnd when out of memory.
std::uint32_t new_var_node(MemPool& p, const void* data, std::uint32_t size) {
  if (size > 0xFFFFFFFFu - kVarItemOverhead) return kListEnd;
  std::uint8_t* node = p.alloc(size + kVarItemOverhead);
  if (node == nullptr) return kListEnd;
  store_le32(node + 8, size);
  if (data != nullptr) {
    std::memcpy(node + kVarItemOverhead, data, size);
  } else {
    std::memset(node + kVarItemOverhead, 0, size);
  }
  return p.offset_of(node);
}

std::uint32_t var_node_of(const MemPool& p, const std::uint8_t* item) {
  return p.offset_of(item) - kVarItemOverhead;
}

}  // namespace

void var_list_init(VarList& list) {
  list.first = kListEnd;
  list.last = kListEnd;
  list.count = 0;
  list.owner = &pool();
}

std::uint8_t* var_list_insert(VarList& list, const std::uint8_t* before, const void* data,
                              std::uint32_t size) {
  MemPool& p = *list.owner;
  const std::uint32_t n = new_var_node(p, data, size);
  if (n == kListEnd) return nullptr;
  VarLinks l(list);
  l.link_before(before == nullptr ? kListEnd : var_node_of(p, before), n);
  ++list.count;
  return p.at(n) + kVarItemOverhead;
}

void var_list_remove(VarList& list, std::uint8_t* item) {
  if (item == nullptr) return;
  MemPool& p = *list.owner;
  VarLinks l(list);
  const std::uint32_t n = var_node_of(p, item);
  const std::uint32_t size = l.size(n);
  l.unlink(n);
  --list.count;
  p.free(p.at(n), size + kVarItemOverhead);
}

std::uint8_t* var_list_replace(VarList& list, std::uint8_t* item, const void* data,
                               std::uint32_t size) {
  if (item == nullptr) return nullptr;
  MemPool& p = *list.owner;
  VarLinks l(list);
  const std::uint32_t old = var_node_of(p, item);
  const std::uint32_t old_size = l.size(old);
  if (old_size == size) {
    if (data != nullptr) {
      std::memmove(item, data, size);
    } else {
      std::memset(item, 0, size);
    }
    return item;
  }
  // The new item is made before the old one goes, so that a failure leaves
  // the list as it was.
  const std::uint32_t n = new_var_node(p, data, size);
  if (n == kListEnd) return nullptr;
  l.link_before(l.next(old), n);
  l.unlink(old);
  p.free(p.at(old), old_size + kVarItemOverhead);
  return p.at(n) + kVarItemOverhead;
}

void var_list_free_all(VarList& list) {
  free_nodes(list, [&list](std::uint32_t n) {
    return load_le32(list.owner->at(n) + 8) + kVarItemOverhead;
  });
}

std::uint32_t var_item_size(const VarList& list, const std::uint8_t* item) {
  (void)list;
  return load_le32(item - kVarItemOverhead + 8);
}

std::uint8_t* var_list_first(const VarList& list) {
  return list.first == kListEnd ? nullptr : list.owner->at(list.first) + kVarItemOverhead;
}

std::uint8_t* var_list_next(const VarList& list, const std::uint8_t* item) {
  const std::uint32_t next = load_le32(item - kVarItemOverhead);
  return next == kListEnd ? nullptr : list.owner->at(next) + kVarItemOverhead;
}

std::uint8_t* var_list_nth(const VarList& list, std::uint32_t position) {
  if (position == 0 || position > list.count) return nullptr;
  std::uint8_t* item = var_list_first(list);
  for (std::uint32_t at = 1; at < position && item != nullptr; ++at) {
    item = var_list_next(list, item);
  }
  return item;
}

}  // namespace tolx
