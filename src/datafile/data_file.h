// The data-file engine: one DataFile control block per open data file, with
// open, close, record read and append, header and descriptor writes, and
// unlock. Open-type operations leave a FileStatus in the block; no operation
// shows a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/layout.h"
#include "platform/file_system.h"
#include "runtime/pool.h"

namespace tolx {

enum FileStatus : int {
  status_ok = 0,
  status_no_memory = 1,
  status_not_found = 2,
  status_key_not_found = 3,
  status_bad_file = 4,
  status_key_unreadable = 5,
  status_bad_name = 6,
  status_version1 = 11,
  status_locked = 12,
  status_owner_required = 13,
  status_wrong_owner = 14,
  status_memo_missing = 15,
  status_memo_invalid = 16,
  status_log_found = 17,
};

inline constexpr std::uint16_t kKeyFileBlockSize = 381;
// The built-in constant of the owner-ID key derivation.
inline constexpr std::uint16_t kDefaultDerivationConstant = 0x5A3C;
inline constexpr std::uint32_t kIoBufferSize = 512;

struct DataFile {
  // A block whose files (the ".DAT", its key, memo and log files) are all
  // reached through files, which must outlive it.
  explicit DataFile(FileSystem& files) : file_system_(&files) {}
  FileSystem& files() const { return *file_system_; }
  // Binds the block to files: every later operation reaches its files through it.
  void bind(FileSystem& files) { file_system_ = &files; }

  std::string name;      // path of the ".DAT", at most 78 characters, set by the caller
  std::string owner_id;  // owner ID without trailing blanks, at most 42 characters used
  // The constant the owner ID's key word is derived from (the owner key
  // setting), set by whoever opens the file; every program that reads the
  // same encrypted files uses the same one.
  std::uint16_t owner_key = kDefaultDerivationConstant;
  std::uint16_t key_word = 0;
  FileHeader header;   // always held plain
  ItemList fields;     // FieldDesc images, 27 bytes each (plain)
  ItemList keys;       // KeyDesc images, 19 bytes
  ItemList key_parts;  // KeyPart images, 6 bytes, parts of all keys in order
  VarList pictures;    // each item: 2-byte length L, then L bytes of text (plain)
  VarList arrays;      // each item: an ArrayDesc image (6 + 4n bytes)
  FileHandle handle = kNoHandle;
  int status = status_ok;
  std::uint32_t current_record = 0;
  std::uint8_t* io_buffer = nullptr;  // kIoBufferSize bytes from the pool
  ItemList key_files;                 // open key-file blocks, kKeyFileBlockSize bytes
  FileHandle memo_handle = kNoHandle;
  std::uint8_t memo_header[kMemoHeaderSize] = {};
  std::uint8_t* memo_buffer = nullptr;  // header.memo_length bytes from the pool
  bool lists_ready = false;             // the lists above were initialised
  bool read_only = false;               // opened for reading only: nothing is written
  bool header_dirty = false;            // add_record deferred a header write
  bool stamp_pending = false;           // the next header write stamps the update time
  std::uint32_t memo_buffer_size = 0;   // bytes allocated for memo_buffer
  std::uint32_t adds_since_header = 0;  // records added since the header was last written
  // Key files written under other names than they will have (an upgrade
  // writes them as temporaries): the data file name that the key files and
  // the duplicates report are named after, and what is added to the name of
  // each key file (and its run file) while it is written. Empty: name, and
  // nothing added.
  std::string key_base_name;
  std::string key_write_suffix;

 private:
  FileSystem* file_system_;
};

// Whether open_data_file opens the key files of the data file too.
enum class OpenKeys { open, skip };
// Whether close_data_file closes the key files that are open, or keeps them.
enum class CloseKeys { close, keep };

// Opens the file named in file.name (owner_id set when known).
// OpenKeys::skip leaves key files closed. The file is opened for reading and writing; one
// that may only be read (its read-only attribute, no write permission, a
// read-only medium) is opened for reading with file.read_only set, and then
// nothing is ever written to it. Returns the FileStatus (also left in
// file.status), checked in this order: 6 name (more than 78 characters, or
// not a DOS path), 17 ".LOG" beside it, 2 cannot be opened, 11 "T2" (even
// when shorter than a header), 4 short header or other signature, 13 owner
// flag and no owner ID, 14 checksum mismatch, 12 locked (4 when the file
// may only be read, since unlocking writes it), 4 descriptors short or
// inconsistent (record_length < 5, counts beyond the file size, a field, key
// part, picture or array out of range, data_offset inside the descriptors),
// 1 memory, 15 / 16 ".MEM", 3 / 5 / 1 key files. key_word is always derived
// from owner_key and the owner ID (its first 42 characters, trailing blanks
// dropped). On any failure the ".DAT" and everything else is closed and
// freed again; owner_id stays. A block still open from before is closed first.
int open_data_file(DataFile& file, OpenKeys keys);
// Closes key files (unless CloseKeys::keep or the no-key-files flag), the
// ".DAT" (writing a header that add_record deferred) and the memo file; frees
// every list and buffer; handle -1, status 0, owner_id cleared. Returns 0, or
// -1 when the deferred header write or closing the ".DAT" failed (written
// data may then be lost); everything is released either way.
int close_data_file(DataFile& file, CloseKeys keys);
// Reads record number (1-based) with its prefix into buffer (record_length
// bytes), record data unscrambled with the encrypt flag; sets current_record.
// -1 when number is 0 or above record_count, or on a short read (a record
// that the header counts but the file lacks).
int read_record(DataFile& file, std::uint32_t number, std::uint8_t* buffer);
// Reads count records from first on (1-based) into buffer (count times
// record_length bytes) with one seek and one read, each as read_record gives
// it (record data unscrambled with the encrypt flag); sets current_record to
// the last. -1 when first is 0, count is 0, a record lies above
// record_count, or the read comes back short (records the header counts but
// the file lacks): read_record then tells which record fails.
int read_records(DataFile& file, std::uint32_t first, std::uint32_t count, std::uint8_t* buffer);
// The operations that write (add_record, write_descriptors, write_header,
// recompute_active) fail with -1 and write nothing on a read_only file.
//
// Appends (or reuses a reclaimed slot for) the record in buffer (prefix
// first); keeps record_count, deleted_count (a record written with the
// deleted bit raises it), first_active and last_active current and stamps the
// header. A reclaim slot is reused only when it holds a deleted record.
// buffer comes back unchanged. The header reaches the disk every 4096 records
// and at the latest on write_header or close. -1 on a failed write or read.
int add_record(DataFile& file, std::uint8_t* buffer);
// Appends count records laid one after another in buffer (count times
// record_length bytes) as count add_record calls would, with one write when
// no reclaimed slot is to be reused. buffer comes back unchanged. -1 on a
// failed write (then none of the counts is raised) or read.
int add_records(DataFile& file, std::uint8_t* buffer, std::uint32_t count);
// Writes the header, then the whole descriptor block from the lists; the
// header's field, key, picture and array counts and data_offset are first set
// from the lists. -1 when the lists are inconsistent (key part counts, a
// picture or array item whose size disagrees with its length words) or a
// write fails. Leaves the file positioned at data_offset.
int write_descriptors(DataFile& file);
// Writes the 85 header bytes at offset 0 (with the owner flag: checksum on the
// plain bytes, then bytes 4 to 84 scrambled; without it the checksum is 0).
// Leaves the file positioned at data_offset, where records follow. 0 or -1.
int write_header(DataFile& file);
// Sets update_date and update_time from the clock.
void stamp_header(DataFile& file);
// Recomputes first_active and last_active from the records' status bytes,
// then writes the header. 0, or -1 when a status byte cannot be read or the
// write fails.
int recompute_active(DataFile& file);
// Clears the locked flag of the file named in file.name, reading that file's
// header again (owner check as in the open) and rewriting only it. Returns a
// FileStatus (also in file.status): 0 (also when it was not locked), 6, 2 (cannot
// open or rewrite), 4 (also when the file exists but may only be read), 13, 14.
int unlock_data_file(DataFile& file);
// ".K00" with its last two characters the base-36 digits of number.
std::string key_file_extension(int number);
// The DOS path check: optional drive and colon, optional leading "\" or "/",
// then components split at "\" or "/", each a DOS name (1 to 8 characters,
// at most one dot and 3 after it, letters, digits and ! # $ % & ' ( ) - @ _ `
// { }, trailing blanks allowed); "." and ".." except as the last component.
// A component that already exists under that name in files (a directory,
// or the file itself as the last component) passes whatever its form.
bool path_is_valid(FileSystem& files, std::string_view path);
// name with the extension of its last component (from its last dot)
// replaced (ext includes the dot), or ext appended when it has none. The
// name of a temporary (a last extension that starts with ".~", as in
// "CUST.DAT.~TX") has both endings replaced: "CUST.K01".
std::string replace_extension(std::string_view name, std::string_view ext);

// Names of the files that belong to the data file name and exist beside
// it: its ".MEM" and ".LOG" and its key files (".K" and two base-36
// digits), as the name with its extension replaced (key files as their
// directory holds them).
std::vector<std::string> companion_files(FileSystem& files, std::string_view data_file_name);

// For importers and the upgrade: creates (truncating) the file named in
// file.name, with a zeroed header carrying the "T3" signature and data_offset
// 85, empty lists and the io_buffer. 0, or -1 with status 2 (cannot create)
// or 1 (memory).
int create_data_file(DataFile& file);
// Appends a descriptor to the field list (0, or -1 when out of memory).
int append_field(DataFile& file, const FieldDesc& field);
// The n-th (1-based) field / key / key part, decoded; false past the end.
bool get_field(const DataFile& file, std::uint32_t number, FieldDesc& field);
bool get_key(const DataFile& file, std::uint32_t number, KeyDesc& key);
bool get_key_part(const DataFile& file, std::uint32_t number, KeyPart& part);
// Picture text of picture number (1-based); empty when absent.
std::string picture_text(const DataFile& file, std::uint32_t number);

// ---- Owner ID and scrambling -------------------------------------------

// The key word of owner_id: constant (the owner key setting, by default
// kDefaultDerivationConstant) plus the owner ID's whole 16-bit
// little-endian words.
std::uint16_t derive_key_word(std::string_view owner_id, std::uint16_t constant);
// XORs each little-endian 16-bit word with key_word; a last odd byte stays.
void scramble(std::uint16_t key_word, std::uint8_t* bytes, std::size_t length);

}  // namespace tolx
