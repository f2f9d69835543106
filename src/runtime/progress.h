// How a long operation tells the user where it is.
//
// Converters, the version 1 upgrade and the key builder report through a
// Progress that their caller hands them; they never draw on the screen
// themselves. The program's message line implements it; a Progress that
// shows nothing serves callers without a screen (tests, tools).
#pragma once

#include <cstdint>
#include <string_view>

namespace tolx {

// What a conversion had to leave out or shorten because the output format
// (or the way the input was written) cannot carry it. The conversion goes
// on; the user is told afterwards, one line per kind.
enum class CutKind : int {
  fields_beyond_limit,    // fields past the 32 of dBase II or the 128 of dBase III
  records_beyond_limit,   // records past the 65,534 of dBase II
  array_elements,         // array elements after the first (dBase)
  text_cut,               // a text cut to 254/255 characters or to its column's length
  text_in_number_column,  // a text cell in a DIF column typed as numbers (stored as 0)
  fewer_digits,           // a number written with fewer significant digits
  data_ended_early,       // the data ended while further non-empty lines follow
  type_not_carried,       // a field of a type the output cannot carry, left out
  type_not_imported,      // a dBase field of a type that is not imported
  memo_not_imported,      // memo contents not imported
  version1_short,         // a version 1 file shorter than its record count
  names_made_unique,      // field names equal when cut to 10 characters, made unique
  character_replaced,     // a character the code page cannot hold, written as "?"
  quote_replaced,         // a double quote inside a BASIC or DIF text, written as a blank
  line_break_replaced,    // a CR or LF inside a BASIC or DIF text, written as a blank
  number_rounded,         // an integer beyond 2^53 stored as the nearest REAL value
  memo_file_missing,      // a memo text left blank: the table's memo file is missing or unreadable
  memo_damaged,           // a memo text left blank: its block in the memo file is damaged
  null_value,             // a null value of a table (dBase, SQLite) stored as 0 or blank
  invalid_date_time,      // a date or time that is no valid one: 0 in, empty out
  index_left_out,         // an index that cannot be a key (over an expression, no column)
  key_not_unique,         // a key without DUP whose values repeat, indexed without UNIQUE
  name_cut,               // a column name cut to the 16 characters of a label
  count_
};

class Progress {
 public:
  virtual ~Progress() = default;
  // A status text while a phase runs ("Analyzing DIF file", "Building key
  // file #2").
  virtual void status(std::string_view text) = 0;
  // The 1-based number of the record being converted. Called once per
  // record, so it must be cheap; the display is rate-limited by the receiver.
  virtual void record(std::uint32_t number) = 0;
  // The number of records the phase goes through (the highest number
  // record() will give), when the caller knows it before the records
  // begin; 0 when it does not.
  virtual void total(std::uint32_t /*records*/) {}
  // The phase is over: the status or record text is taken away.
  virtual void clear() = 0;
  // One occurrence of a cut; where names the field (its label) or the line
  // ("line 12") concerned. Called as often as it happens, so it must be
  // cheap: receivers count per kind and keep the first where.
  virtual void cut(CutKind /*kind*/, std::string_view /*where*/) {}
  // count occurrences of one cut at once (where names the first).
  virtual void cut_many(CutKind kind, std::string_view where, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && i < 1000; ++i) cut(kind, where);
  }
};

// Shows nothing.
Progress& no_progress();

}  // namespace tolx
