// A table of an SQLite database (or the result of one SELECT) as a new data
// file.
//
// The database is opened for reading only and read in one read transaction,
// so that both passes see the same rows: the first finds what each column
// holds, the second stores the records. A column is LONG when every value
// is an integer of 32 bits, REAL when every value is a number, STRING of its
// longest text (at most 255 characters) when it holds a text, and left out
// when it holds nothing but BLOBs; a column named as a date or time is a LONG
// of date (time) values read from its texts. A NULL is 0 or blanks. The
// table's indexes over columns become keys, built by the key builder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/keys.h"
#include "formats/converters.h"
#include "formats/csv_columns.h"
#include "formats/field_forms.h"
#include "formats/sqlite_shared.h"
#include "formats/text_lines.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace tolx {

namespace {

constexpr std::size_t kTextMax = 255;
constexpr std::size_t kLabelWidth = 16;
// The longest text SQLite gives a REAL: a sign, 15 digits, the point and an
// exponent of three digits.
constexpr std::size_t kRealTextMost = 24;
constexpr int kBusyMilliseconds = 2000;
// The longest value the import lets the library hand it: a text past this
// is no text a field could keep anyway.
constexpr int kValueLimit = 64 * 1024 * 1024;
// The most bytes a key value may take: two entries to a key page.
constexpr std::uint32_t kKeyLengthMax = kKeyPageRoom / 2 - 4;

struct SourceColumn {
  std::string label;  // the field's label
  FieldForm form = FieldForm::plain;
  bool integer = false;  // values seen, by kind
  bool wide = false;     // an integer beyond 32 bits
  bool real = false;
  bool text = false;
  bool blob = false;
  bool real_before_text = false;  // a REAL seen while the column held no text yet
  std::size_t length = 0;         // the longest text, in code-page characters (at most 255)
  // The field it became.
  bool kept = false;
  std::uint8_t type = 0;
  std::uint16_t width = 0;
  std::uint16_t offset = 0;
  std::uint16_t field_number = 0;
};

// The characters of a number's text as SQLite writes it.
std::size_t number_length(sqlite3_stmt* s, int i, int kind) {
  if (kind == SQLITE_INTEGER) {
    char text[24];
    return static_cast<std::size_t>(format_long(sqlite3_column_int64(s, i), text));
  }
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(s, i));
  if (n < 0) return 0;
  // SQLite writes a whole number as "12.0".
  return std::strpbrk(text, ".eni") == nullptr ? static_cast<std::size_t>(n) + 2
                                               : static_cast<std::size_t>(n);
}

// Characters of a name as a label would give them (one per UTF-8 character,
// a "_" before a leading digit).
std::size_t label_characters(const char* name) {
  std::size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
  if (name[0] >= '0' && name[0] <= '9') ++n;
  return n;
}

// True when the rest of a query after its statement holds nothing but
// blanks, line ends and semicolons.
bool nothing_after(std::string_view tail) {
  for (char c : tail)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
  return true;
}

// Where the key files go: beside the data file under their own names, into
// a run's set of outputs, or nowhere.
enum class KeyFiles : std::uint8_t { own_names, in_set, none };

class SqliteImport {
 public:
  SqliteImport(ConversionContext& ctx, KeyFiles key_files)
      : ctx_(ctx),
        file_(ctx.data),
        settings_(ctx.settings.sqlite),
        progress_(ctx.progress),
        key_files_(key_files),
        set_(ctx.keys) {}
  int run();

 private:
  int fail(int result) {
    finish();
    if (data_open_) close_data_file(file_, CloseKeys::keep);
    data_open_ = false;
    return result;
  }
  void finish() {
    select_.finalize();
    if (in_transaction_) db_.execute("COMMIT");
    in_transaction_ = false;
    db_.close();
    records_.release();
  }
  // A failure of the database, with its message for the user.
  int database_failed(int rc) {
    set_sqlite_failure(ctx_.failure, db_.message());
    if (rc == SQLITE_NOMEM) return fail(import_no_memory);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return fail(import_bad_format);
    return fail(import_read_error);
  }
  int choose_source();
  int analyse();
  int layout();
  void add_keys();
  int convert();
  void store(int i, SourceColumn& c, std::uint8_t* data, Progress& cuts);
  int build_keys();

  ConversionContext& ctx_;
  DataFile& file_;
  const SqliteSettings& settings_;
  CountingProgress progress_;
  const KeyFiles key_files_;
  OutputSet* const set_;
  SqliteDatabase db_;
  SqliteStatement select_;
  CodePage page_;
  PoolBuffer records_;
  bool in_transaction_ = false;
  bool data_open_ = false;
  std::string table_;  // empty for a query
  std::vector<SourceColumn> columns_;
  std::uint32_t rows_ = 0;
};

int SqliteImport::run() {
  if (CodePage::open(ctx_.settings.csv.codepage, page_) != 0) return fail(import_read_error);
  std::string host;
  if (!sqlite_host_path(ctx_.files, ctx_.path, host)) return fail(import_read_error);
  if (const int rc = db_.open(host, SQLITE_OPEN_READONLY); rc != SQLITE_OK)
    return database_failed(rc);
  sqlite3* db = db_.get();
  // A database from outside is data, not code: no schema function may run
  // with the rights of the program, and no value may grow without bound.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kValueLimit);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  stop_on_break(db);
  // One read transaction: the two passes see the same rows.
  if (const int rc = db_.execute("BEGIN"); rc != SQLITE_OK) return database_failed(rc);
  in_transaction_ = true;
  if (const int rc = choose_source(); rc != import_ok) return rc;
  if (const int rc = analyse(); rc != import_ok) return rc;
  DataFile& file = file_;
  if (create_data_file(file) != 0)
    return fail(file.status == status_no_memory ? import_no_memory : import_write_error);
  data_open_ = true;
  if (const int rc = layout(); rc != import_ok) return fail(rc);
  if (const int rc = convert(); rc != import_ok) return fail(rc);
  finish();
  // A strict run that cuts is refused: its key files are not built.
  if (file.keys.count > 0 && key_files_ != KeyFiles::none &&
      !(settings_.strict && progress_.cuts() > 0)) {
    if (const int rc = build_keys(); rc != import_ok) return fail(rc);
  }
  progress_.clear();
  return import_ok;
}

// The key files of the data file, each built whole before the next; in a
// set, under temporaries of the set named after the set's name, so that
// they take their places together with the data file or not at all.
int SqliteImport::build_keys() {
  DataFile& file = file_;
  if (write_header(file) != 0) return import_write_error;
  if (key_files_ == KeyFiles::in_set) {
    const std::string& base = set_->name();
    std::size_t index = 0;
    for (std::uint32_t k = 1; k <= file.keys.count; ++k) {
      KeyLayout layout;
      if (!key_layout(file, static_cast<int>(k), layout) || !key_has_file(layout.key)) continue;
      const std::string name = replace_extension(base, key_file_extension(static_cast<int>(k)));
      const int rc = set_->add(name, kDefaultFileMode, OutputSet::Order::first, index);
      if (rc != fs_ok) return rc == fs_locked ? import_in_use : import_write_error;
      // The build writes the name with the set's suffix: it must be the
      // set's temporary (a key file that is a link has it elsewhere).
      std::string written;
      if (ctx_.files.resolve(name + set_->suffix(), written) != fs_ok ||
          written != set_->temporary(index))
        return import_write_error;
    }
    if (const int rc = set_->add_scratch(replace_extension(base, ".KTP"), index); rc != fs_ok)
      return rc == fs_locked ? import_in_use : import_write_error;
    file.key_base_name = base;
    file.key_write_suffix = set_->suffix();
  }
  const int built = build_key_files(file, progress_, ctx_.threads);
  file.key_base_name.clear();
  file.key_write_suffix.clear();
  if (built != 0) {
    data_open_ = file.handle != kNoHandle;
    return file.status == status_no_memory ? import_no_memory : import_write_error;
  }
  return import_ok;
}

// The statement whose rows are imported: the query, the table named, or the
// only table of the database.
int SqliteImport::choose_source() {
  const SqliteSettings& settings = settings_;
  sqlite3* db = db_.get();
  if (!settings.query.empty()) {
    // The user's own query of their own file, but only ever one statement
    // that reads: nothing the import runs changes a database.
    std::string_view tail;
    const int rc = select_.prepare(db, settings.query, &tail);
    if (rc != SQLITE_OK) return database_failed(rc);
    if (select_.get() == nullptr || !nothing_after(tail) || !sqlite3_stmt_readonly(select_.get()) ||
        sqlite3_stmt_isexplain(select_.get()) != 0 || sqlite3_column_count(select_.get()) == 0) {
      set_sqlite_failure(ctx_.failure, {}, "TOLX_SQLITE_QUERY must be one SELECT");
      return fail(import_bad_format);
    }
    return import_ok;
  }
  table_ = settings.table;
  if (table_.empty()) {
    SqliteStatement tables;
    int rc = tables.prepare(db,
                            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name LIMIT 2");
    if (rc != SQLITE_OK) return database_failed(rc);
    std::vector<std::string> names;
    while ((rc = sqlite3_step(tables.get())) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), 0));
      names.emplace_back(name != nullptr ? name : "");
    }
    if (rc != SQLITE_DONE) return database_failed(rc);
    if (names.size() != 1) {
      set_sqlite_failure(ctx_.failure, names.empty() ? "no table" : "",
                         names.empty() ? "" : "Name the table: TOLX_SQLITE_TABLE");
      return fail(import_bad_format);
    }
    table_ = names[0];
  }
  const int rc = select_.prepare(db, "SELECT * FROM " + quoted_identifier(table_));
  if (rc != SQLITE_OK) return database_failed(rc);
  return import_ok;
}

// The first pass: what every column holds, and the labels.
int SqliteImport::analyse() {
  progress_.status("Analyzing SQLite file");
  sqlite3_stmt* s = select_.get();
  const int count = sqlite3_column_count(s);
  if (count <= 0 || static_cast<std::uint32_t>(count) > kMaxDataLength) {
    set_sqlite_failure(ctx_.failure, "too many columns");
    return fail(import_bad_format);
  }
  columns_.assign(static_cast<std::size_t>(count), SourceColumn{});
  UniqueNames names(kLabelWidth);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(s, i);
    if (name == nullptr) return fail(import_no_memory);
    std::string label = label_from(name, std::strlen(name));
    if (label.empty()) label = "LABEL" + std::to_string(i + 1);
    bool changed = false;
    const bool cut = label_characters(name) > kLabelWidth;
    label = names.take(label, changed);
    if (cut) progress_.cut(CutKind::name_cut, label);
    if (changed) progress_.cut(CutKind::names_made_unique, label);
    columns_[i].label = label;
    columns_[i].form = field_form(ctx_.settings.forms, label);
  }
  int rc = SQLITE_OK;
  std::uint32_t rows = 0;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (rows == 0xFFFFFFFFu) {
      set_sqlite_failure(ctx_.failure, "too many rows");
      return fail(import_bad_format);
    }
    ++rows;
    for (int i = 0; i < count; ++i) {
      SourceColumn& c = columns_[i];
      const int kind = sqlite3_column_type(s, i);
      switch (kind) {
        case SQLITE_INTEGER: {
          const sqlite3_int64 v = sqlite3_column_int64(s, i);
          c.integer = true;
          if (v < INT32_MIN || v > INT32_MAX) c.wide = true;
          break;
        }
        case SQLITE_FLOAT:
          c.real = true;
          break;
        case SQLITE_TEXT: {
          c.text = true;
          if (c.length < kTextMax && c.form == FieldForm::plain) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
            if (text == nullptr && n != 0) return fail(import_no_memory);
            std::size_t replaced = 0;
            char none[1];
            const std::size_t characters = page_.from_utf8(text, n, none, 0, replaced);
            c.length = std::max(c.length, std::min(characters, kTextMax));
          }
          break;
        }
        case SQLITE_BLOB:
          c.blob = true;
          break;
        default:
          break;
      }
      // A number kept as text takes the characters SQLite gives it. The
      // text of a REAL costs more to find: until the column shows a text,
      // it only counts as the longest such text can be.
      if (kind == SQLITE_FLOAT && !c.text) {
        c.real_before_text = true;
      } else if ((kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) && c.length < kTextMax) {
        c.length = std::max(c.length, std::min(number_length(s, i, kind), kTextMax));
      }
    }
  }
  if (rc != SQLITE_DONE) return database_failed(rc);
  rows_ = rows;
  return import_ok;
}

int SqliteImport::layout() {
  DataFile& file = file_;
  progress_.clear();
  std::uint16_t number = 0;
  for (SourceColumn& c : columns_) {
    if (c.form != FieldForm::plain) {
      c.type = type_long;
      c.width = 4;
    } else if (c.text) {
      if (c.real_before_text) c.length = std::max(c.length, kRealTextMost);
      c.type = type_string;
      c.width = static_cast<std::uint16_t>(std::max<std::size_t>(c.length, 1));
    } else if (c.real || c.wide) {
      c.type = type_real;
      c.width = 8;
    } else if (c.integer) {
      c.type = type_long;
      c.width = 4;
    } else if (c.blob) {
      // Nothing but BLOBs: no field.
      progress_.cut(CutKind::type_not_imported, c.label);
      continue;
    } else {
      // No value at all: a text of one character, as CSV makes it.
      c.type = type_string;
      c.width = 1;
    }
    FieldDesc desc;
    set_label(desc.label, c.label);
    if (append_field(file, desc) != 0) return import_no_memory;
    c.kept = true;
    c.field_number = ++number;
  }
  if (number == 0) {
    set_sqlite_failure(ctx_.failure, "no column to import");
    return import_bad_format;
  }
  file.header.field_count = number;
  std::uint32_t offset = 0;
  std::size_t k = 0;
  for (std::uint8_t* item = list_first(file.fields); item != nullptr;
       item = list_next(file.fields, item)) {
    while (!columns_[k].kept) ++k;
    SourceColumn& c = columns_[k++];
    const std::uint32_t at = offset;
    std::uint16_t width = c.width;
    if (!place_import_field(item, c.type, width, offset)) return import_bad_format;
    c.offset = static_cast<std::uint16_t>(at);
  }
  file.header.record_length = static_cast<std::uint16_t>(offset + kRecordPrefixSize);
  add_keys();
  if (write_descriptors(file) != 0) return import_write_error;
  return import_ok;
}

// The table's indexes as keys: UNIQUE ones (and the primary key) as KEY,
// the others DUP; NOCASE when the texts compare without case; a partial
// index leaves blank values out (OPT). An index over an expression, the
// rowid or a column left out is left out.
void SqliteImport::add_keys() {
  if (table_.empty()) return;
  DataFile& file = file_;
  sqlite3* db = db_.get();
  SqliteStatement list;
  if (list.prepare(db,
                   "SELECT name, \"unique\", partial FROM pragma_index_list(?1) ORDER BY seq "
                   "DESC") != SQLITE_OK)
    return;
  sqlite3_bind_text(list.get(), 1, table_.data(), static_cast<int>(table_.size()),
                    SQLITE_TRANSIENT);
  UniqueNames labels(kLabelWidth);
  const std::string prefix = upper_ascii(table_) + "_";
  while (sqlite3_step(list.get()) == SQLITE_ROW) {
    const auto* raw = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
    const std::string name = raw != nullptr ? raw : "";
    const bool unique = sqlite3_column_int(list.get(), 1) != 0;
    const bool partial = sqlite3_column_int(list.get(), 2) != 0;
    // The label: the index's name without the table's name before it.
    std::string label_source = name;
    if (upper_ascii(name).rfind(prefix, 0) == 0 && name.size() > prefix.size())
      label_source = name.substr(prefix.size());
    std::string label = label_from(label_source.data(), label_source.size());
    if (label.empty()) label = "KEY" + std::to_string(file.keys.count + 1);

    SqliteStatement parts;
    if (parts.prepare(db,
                      "SELECT cid, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY "
                      "seqno") != SQLITE_OK)
      continue;
    sqlite3_bind_text(parts.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    std::vector<KeyPart> found;
    bool usable = true;
    bool all_nocase = true;
    bool any_text = false;
    std::uint32_t length = 0;
    while (sqlite3_step(parts.get()) == SQLITE_ROW) {
      const int cid = sqlite3_column_int(parts.get(), 0);
      const auto* coll = reinterpret_cast<const char*>(sqlite3_column_text(parts.get(), 1));
      if (cid < 0 || static_cast<std::size_t>(cid) >= columns_.size() || !columns_[cid].kept) {
        usable = false;
        break;
      }
      const SourceColumn& c = columns_[static_cast<std::size_t>(cid)];
      KeyPart part;
      part.type = c.type;
      part.field_number = c.field_number;
      part.offset = c.offset;
      part.length = static_cast<std::uint8_t>(std::min<std::uint16_t>(c.width, 255));
      if (c.type == type_string) {
        any_text = true;
        if (coll == nullptr || upper_ascii(coll) != "NOCASE") all_nocase = false;
      }
      length += key_part_width(part);
      found.push_back(part);
    }
    if (!usable || found.empty() || found.size() > 255 || length > kKeyLengthMax ||
        file.keys.count >= 255) {
      progress_.cut(CutKind::index_left_out, label);
      continue;
    }
    bool changed = false;
    label = labels.take(label, changed);
    KeyDesc key;
    key.part_count = static_cast<std::uint8_t>(found.size());
    set_label(key.label, label);
    key.flags = 0;
    if (!unique) key.flags |= key_flag::dup;
    if (any_text && all_nocase) key.flags |= key_flag::nocase;
    if (!partial) key.flags |= key_flag::include_blank;
    std::uint8_t image[kKeyDescSize];
    encode_key(key, image);
    if (list_append(file.keys, image) == nullptr) return;
    for (const KeyPart& part : found) {
      std::uint8_t bytes[kKeyPartSize];
      encode_key_part(part, bytes);
      if (list_append(file.key_parts, bytes) == nullptr) return;
    }
  }
}

void SqliteImport::store(int i, SourceColumn& c, std::uint8_t* data, Progress& cuts) {
  sqlite3_stmt* s = select_.get();
  std::uint8_t* target = data + c.offset;
  const int kind = sqlite3_column_type(s, i);
  if (c.form != FieldForm::plain) {
    std::int32_t value = 0;
    if (kind == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
      if (!form_value(c.form, text, n, value)) cuts.cut(CutKind::invalid_date_time, c.label);
    } else if (kind == SQLITE_INTEGER) {
      // A day count (time value) as it is, when it is one.
      const sqlite3_int64 v = sqlite3_column_int64(s, i);
      char probe[kFormTextSize];
      if (v >= INT32_MIN && v <= INT32_MAX &&
          form_text(c.form, static_cast<std::int32_t>(v), probe) >= 0)
        value = static_cast<std::int32_t>(v);
      else
        cuts.cut(CutKind::invalid_date_time, c.label);
    } else if (kind != SQLITE_NULL) {
      cuts.cut(CutKind::invalid_date_time, c.label);
    }
    // A NULL is no date: the value 0 says just that.
    store_le32(target, static_cast<std::uint32_t>(value));
    return;
  }
  if (kind == SQLITE_NULL) cuts.cut(CutKind::null_value, c.label);
  if (kind == SQLITE_BLOB) cuts.cut(CutKind::type_not_imported, c.label);
  const bool value = kind != SQLITE_NULL && kind != SQLITE_BLOB;
  switch (c.type) {
    case type_long:
      store_le32(target, static_cast<std::uint32_t>(value ? sqlite3_column_int(s, i) : 0));
      return;
    case type_real:
      store_f64_le(target, value ? sqlite3_column_double(s, i) : 0.0);
      return;
    default: {
      char* bytes = reinterpret_cast<char*>(target);
      std::size_t stored = 0;
      if (value) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
        std::size_t replaced = 0;
        const std::size_t characters =
            text != nullptr ? page_.from_utf8(text, n, bytes, c.width, replaced) : 0;
        stored = std::min<std::size_t>(characters, c.width);
        if (std::memchr(bytes, '\0', stored) != nullptr)
          std::replace(bytes, bytes + stored, '\0', ' ');
        if (characters > c.width) cuts.cut(CutKind::text_cut, c.label);
        for (std::size_t k = 0; k < replaced; ++k) cuts.cut(CutKind::character_replaced, c.label);
      }
      std::memset(bytes + stored, ' ', c.width - stored);
      return;
    }
  }
}

// The second pass: the rows again, as records, appended in batches.
int SqliteImport::convert() {
  DataFile& file = file_;
  sqlite3_stmt* s = select_.get();
  if (sqlite3_reset(s) != SQLITE_OK) return database_failed(sqlite3_errcode(db_.get()));
  const std::uint32_t length = file.header.record_length;
  const std::uint32_t batch = std::max<std::uint32_t>(1, import_rows_per_block(length));
  if (!records_.take(batch * length)) return import_no_memory;
  file.header.record_count = 0;
  std::uint32_t filled = 0;
  std::uint32_t row = 0;
  int rc = SQLITE_OK;
  while (row < rows_ && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    ++row;
    progress_.record(row);
    std::uint8_t* record = records_.data + std::size_t{filled} * length;
    std::memset(record, 0, length);
    record[0] = 1;
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].kept)
        store(static_cast<int>(i), columns_[i], record + kRecordPrefixSize, progress_);
    if (++filled == batch) {
      if (add_records(file, records_.data, filled) != 0) return import_write_error;
      filled = 0;
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return database_failed(rc);
  if (filled > 0 && add_records(file, records_.data, filled) != 0) return import_write_error;
  progress_.clear();
  return import_ok;
}

}  // namespace

ConvertResult read_sqlite_file(ConversionContext& ctx) {
  SqliteImport import(ctx, ctx.keys != nullptr ? KeyFiles::in_set : KeyFiles::none);
  return static_cast<ConvertResult>(import.run());
}

ConvertResult read_sqlite_with_own_keys(ConversionContext& ctx) {
  SqliteImport import(ctx, KeyFiles::own_names);
  return static_cast<ConvertResult>(import.run());
}

}  // namespace tolx
