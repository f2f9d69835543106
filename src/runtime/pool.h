// The memory pool and the item lists built on it.
//
// All the program's working memory (descriptor lists, record and sort
// buffers, text lines) comes from one MemPool: a flat arena handed over as a
// single free block. Allocation is first fit from the lowest address; callers
// state the size again when they free a block, and the pool keeps no header
// in allocated blocks. Free blocks carry a 12-byte header (next, previous,
// size as 32-bit arena offsets), hence the 12-byte minimum; they form a
// circular doubly linked list through a sentinel, sorted by address.
//
// Returned memory has no alignment guarantee: it is byte storage, read and
// written through the load/store helpers of bytes.h or memcpy.
//
// The pool's own operations (alloc, free, the free-space queries and the
// test hooks) may be called from several threads at once; one lock guards
// the free list. The out-of-memory handler is called without it. The item
// lists are not guarded: a list belongs to the thread that builds it.
//
// Item lists are circular doubly linked lists through their header; each item
// is [next u32][prev u32][data] in the arena (8 bytes of overhead, as the
// links are arena offsets), variable-size items [next][prev][size u32][data]
// (12 bytes). Operations hand out pointers to an item's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tolx {

class MemPool {
 public:
  // Called with the requested size when nothing fits; return -1 to give up,
  // anything else to have the search repeated.
  using OutOfMemoryHandler = int (*)(std::uint32_t size);

  explicit MemPool(std::uint32_t arena_size);
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // A block of at least size bytes (below 12 taken as 12), first fit from the
  // lowest address; nullptr when no block fits (the "-1" pointer of the
  // design), after the out-of-memory handler, if any, has had its turns.
  std::uint8_t* alloc(std::uint32_t size);
  // Returns a block; size must be the one it was allocated with (below 12
  // taken as 12). Neighbouring free blocks merge. nullptr is ignored, and so
  // is a range outside the arena or one overlapping a free block (a double
  // free), so that a caller's fault cannot corrupt the free list.
  void free(void* block, std::uint32_t size);
  // Registers the handler (nullptr removes it); a non-null exit_routine runs
  // at program exit. Returns the arena size.
  std::uint32_t set_out_of_memory_handler(OutOfMemoryHandler handler, void (*exit_routine)());
  std::uint32_t largest_free() const;
  std::uint64_t total_free() const;
  std::uint32_t arena_size() const { return size_; }

  // For tests: the free blocks as (offset, size), in list order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> free_blocks() const;
  // For tests: the countdown-th allocation from now fails (0 disarms);
  // persistent makes every later one fail too. An injected failure returns
  // nullptr at once, without calling the out-of-memory handler.
  void fail_allocation_after(int countdown, bool persistent = false);
  int injected_failures() const {
    std::lock_guard lock(mutex_);
    return injected_;
  }

  std::uint8_t* base() const { return arena_; }
  std::uint32_t offset_of(const void* p) const;
  std::uint8_t* at(std::uint32_t offset) const { return arena_ + offset; }

 private:
  // The arena is size_ bytes of blocks followed by the 12-byte sentinel of
  // the free list, at offset size_ (above every block, so address order
  // needs no special case).
  std::uint32_t sentinel() const { return size_; }
  std::uint8_t* search(std::uint32_t size);
  void release(void* block, std::uint32_t size);

  mutable std::mutex mutex_;

  std::uint8_t* arena_ = nullptr;
  std::uint32_t size_ = 0;
  // A free block (or the sentinel) where free() may start its walk when the
  // freed block lies above it: the block the last free() left. Blocks are
  // placed exactly as by a walk from the lowest address; freeing in
  // ascending address order just costs no walk.
  std::uint32_t rover_ = 0;
  OutOfMemoryHandler handler_ = nullptr;
  int fail_countdown_ = 0;
  bool fail_persistent_ = false;
  int injected_ = 0;
};

// The process pool. Start-up makes it with reset_pool() at the size of the
// settings (TOLX_POOL_SIZE, see pool_size_from_text); a pool first used
// without one has kDefaultPoolSize.
MemPool& pool();
// Replaces the process pool with a fresh one of the given size (tests,
// start-up). Lists built on the old pool must not be used afterwards.
void reset_pool(std::uint32_t arena_size);
inline constexpr std::uint32_t kDefaultPoolSize = 64u * 1024u * 1024u;
// Largest arena: offsets, the sentinel after the arena and the list end
// marker must all fit in 32 bits.
inline constexpr std::uint32_t kMaxPoolSize = 0xFFFFFF00u;
// The pool size a TOLX_POOL_SIZE text asks for (nullptr: not set): a
// decimal number of bytes, optionally followed by K (KiB) or M (MiB), either
// case ("65536", "512K", "16m"). Anything else, or no text, gives
// kDefaultPoolSize; a size above kMaxPoolSize is cut to it.
std::uint32_t pool_size_from_text(const char* text);

std::uint8_t* pool_alloc(std::uint32_t size);
void pool_free(void* block, std::uint32_t size);
std::uint32_t pool_set_out_of_memory_handler(MemPool::OutOfMemoryHandler handler,
                                             void (*exit_routine)());
std::uint32_t pool_largest_free();
std::uint64_t pool_total_free();

// ---- Lists of fixed-size items ------------------------------------------

inline constexpr std::uint32_t kListEnd = 0xFFFFFFFFu;  // the header, as a link
inline constexpr std::uint32_t kItemOverhead = 8;
inline constexpr std::uint32_t kVarItemOverhead = 12;

struct ItemList {
  std::uint32_t first = kListEnd;  // arena offset of the first node
  std::uint32_t last = kListEnd;
  std::uint32_t count = 0;
  std::uint16_t item_size = 0;
  MemPool* owner = nullptr;  // set by list_init (the process pool)
};

// An empty list of items of item_size bytes on the process pool.
void list_init(ItemList& list, std::uint16_t item_size);
// Copies item_size bytes of data (zero bytes for nullptr) into a new item at
// the end; nullptr when the pool is exhausted.
std::uint8_t* list_append(ItemList& list, const void* data);
// Position 0 means the last item; a position beyond the count gives the last
// item. The reached position is written back. nullptr on an empty list.
std::uint8_t* list_nth(const ItemList& list, std::uint32_t& position);
// 1-based position of the item, or -1.
std::int64_t list_position(const ItemList& list, const std::uint8_t* item);
// Unlinks the item (which must be on the list) and frees item_size + 8.
void list_remove(ItemList& list, std::uint8_t* item);
// Frees every item; the list is empty again with the same item size.
void list_free_all(ItemList& list);
// Walking: list_first / list_next give nullptr at the end.
std::uint8_t* list_first(const ItemList& list);
std::uint8_t* list_next(const ItemList& list, const std::uint8_t* item);
std::uint8_t* list_last(const ItemList& list);
std::uint8_t* list_prev(const ItemList& list, const std::uint8_t* item);

// compare receives the two items' data + key_offset and the argument.
using ListCompare = int (*)(const std::uint8_t* a, const std::uint8_t* b, void* argument);
// Sorts the items into ascending order by relinking them (no item moves in
// the arena, item pointers stay valid). Items that compare equal keep their
// order. 0 sorted, 1 fewer than two items, -1 the recursion bound was
// reached (the list then holds all its items, in an unspecified order).
int list_sort(ItemList& list, std::uint16_t key_offset, void* argument, ListCompare compare);
// The recursion bound of list_sort. Each level recurses only into the
// smaller part, so no list of 32-bit count reaches it.
inline constexpr int kListSortDepth = 64;
// list_sort with another recursion bound (tests of the -1 result).
int list_sort_bounded(ItemList& list, std::uint16_t key_offset, void* argument, ListCompare compare,
                      int max_depth);

// ---- Lists of individually sized items ----------------------------------

struct VarList {
  std::uint32_t first = kListEnd;
  std::uint32_t last = kListEnd;
  std::uint32_t count = 0;
  MemPool* owner = nullptr;
};

// An empty list on the process pool.
void var_list_init(VarList& list);
// Inserts a copy of size bytes of data (zero bytes for nullptr) before the
// given item (nullptr appends); nullptr when out of memory.
std::uint8_t* var_list_insert(VarList& list, const std::uint8_t* before, const void* data,
                              std::uint32_t size);
// Unlinks the item and frees its size + 12.
void var_list_remove(VarList& list, std::uint8_t* item);
// Same size: copies in place and returns the item. Otherwise a new item
// takes the old one's place and the old one is freed. nullptr when out of
// memory: the old item then stays as it was.
std::uint8_t* var_list_replace(VarList& list, std::uint8_t* item, const void* data,
                               std::uint32_t size);
// Frees every item; the list is empty again.
void var_list_free_all(VarList& list);
std::uint32_t var_item_size(const VarList& list, const std::uint8_t* item);
std::uint8_t* var_list_first(const VarList& list);
std::uint8_t* var_list_next(const VarList& list, const std::uint8_t* item);
// The n-th item (1-based), nullptr past the end.
std::uint8_t* var_list_nth(const VarList& list, std::uint32_t position);

}  // namespace tolx
