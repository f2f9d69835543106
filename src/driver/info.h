// tolx --info FILE: what a file holds, without converting it.
//
// For a TOLVANE data file: its format (current or version 1), record and
// deleted counts, whether it has an owner ID and scrambled records, the
// fields (label, type, offset, length, array dimensions, picture), the keys
// (parts, DUP, NOCASE, OPT, key file) and the memo. For a dBase table, a DIF,
// BASIC or CSV file: what its header says (for BASIC the first line when it
// holds only texts, which name the fields) and its record count. The file
// is only read.
//
// The descriptors of a data file with an owner ID are scrambled with a word
// derived from the ID. When no owner ID is given the word is found from the
// header itself: the one word whose unscrambled header matches its checksum
// and whose descriptors read back whole and consistent. Record data are
// never read, and the word is never shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "platform/file_system.h"

namespace tolx {

// What the command line asked: --info [--json] [T=type] [P=owner-id] FILE,
// in any order after --info.
struct InfoRequest {
  std::string file;
  std::string type;  // a T keyword (upper-cased); empty: from the extension
  std::string owner_id;
  std::uint16_t owner_key =
      kDefaultDerivationConstant;  // the owner key setting the owner ID's word derives from
  bool json = false;
};

// true when args (argv without the program name) ask for --info: the first
// item is --info, or --json followed by --info.
bool is_info_request(const std::vector<std::string>& args);

// Fills request from args. 0, or -1 with the reason in error (no file named,
// two files, an item it does not know).
int parse_info_request(const std::vector<std::string>& args, InfoRequest& request,
                       std::string& error);

struct InfoField {
  unsigned number = 0;  // 1-based
  std::string label;
  std::string type;  // LONG, REAL, STRING, PICTURE, BYTE, SHORT, GROUP, DECIMAL; dBase letters
  unsigned type_code = 0;  // the file's own code (data files) or 0
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::vector<unsigned> dimensions;  // array dimensions, outermost first
  bool has_picture = false;
  std::string picture;
  int digits = -1;     // DECIMAL: all digits; dBase N/F: the width (-1: none)
  int places = -1;     // digits after the point (-1: none)
  unsigned depth = 0;  // groups around it
};

struct InfoKeyPart {
  unsigned field_number = 0;
  std::string field;  // the label of that field
  unsigned length = 0;
};

struct InfoKey {
  unsigned number = 0;
  std::string label;
  std::string kind;  // KEY or INDEX
  std::vector<InfoKeyPart> parts;
  bool dup = false;
  bool nocase = false;
  bool opt = false;
  std::string key_file;  // the name of its key file (empty for an INDEX)
  bool key_file_present = false;
};

struct InfoMemo {
  std::string label;
  std::uint32_t length = 0;  // bytes per memo (0: not told)
  std::string file;
  bool present = false;
};

struct FileInfo {
  std::string file;    // as given
  std::string type;    // TOLVANE, DBASE, DIF, BASIC, CSV
  int version = 0;     // TOLVANE 2 (current) or 1; dBase 2 or 3; 0: none
  std::string format;  // words for the version
  std::uint64_t records = 0;
  std::uint64_t deleted = 0;
  bool owner_id = false;           // a data file with an owner ID
  bool records_scrambled = false;  // its record data scrambled too
  bool locked = false;
  bool fields_listed = true;  // false: the descriptors could not be read
  std::uint32_t record_length = 0;
  std::uint64_t data_offset = 0;  // where the records start
  std::string updated;            // ISO date and time of the last change, or empty
  std::vector<std::string> flags;
  bool has_memo = false;
  InfoMemo memo;
  std::vector<InfoField> fields;
  std::vector<InfoKey> keys;
  // Further items of the header, by name (a DIF title, a CSV separator, a
  // data file's labels and prefixes), in the order found.
  std::vector<std::pair<std::string, std::string>> header;
  std::vector<std::string> notes;  // what the reader found worth saying
};

// The settings that shape how a file reads, as the conversions take them.
struct InfoSettings {
  int codepage = 437;      // of the texts in data files, dBase, DIF and BASIC files
  char csv_separator = 0;  // 0: the one the header line holds most often
  char basic_delimiter = '"';
  char basic_separator = ',';
  std::string owner_id;                                  // TOLX_OWNER_ID: used when no P= is given
  std::uint16_t owner_key = kDefaultDerivationConstant;  // TOLX_OWNER_KEY
};

// Reads the file of request through files. Returns an exit code: 0, 2 the
// file is not there, 5 its type is unknown or it is not a valid file of its
// type (error says why). CSV texts are UTF-8 already.
int describe_file(FileSystem& files, const InfoRequest& request, const InfoSettings& settings,
                  FileInfo& info, std::string& error);

// The description as lines of text, and as one JSON object.
std::string info_text(const FileInfo& info);
std::string info_json(const FileInfo& info);

// The whole of "tolx --info": parses args, describes the file and fills out
// (for standard output) or err (one line for standard error). Returns the
// exit code.
int run_info(const std::vector<std::string>& args, FileSystem& files, const InfoSettings& settings,
             std::string& out, std::string& err);

}  // namespace tolx
