// A data file as a table of an SQLite database.
//
// The table takes the columns that CSV gives the data file (one per field
// that is not a GROUP, one per array element, labels without their prefix)
// with the types of their fields: LONG, SHORT and BYTE as INTEGER, REAL as
// REAL, STRING as TEXT in UTF-8 without trailing blanks, a LONG named as a
// date or time as DATE / TIME text (NULL for no date). A DECIMAL keeps its
// exact digits: declared DECIMAL(i,d) with REAL values when its i + d digits
// fit the 15 a double always reads back, else DECIMAL TEXT(i,d) holding the
// digits as text (a declared type that names TEXT keeps SQLite from turning
// them into a number). The keys become indexes.
//
// Everything happens in one transaction on the database itself: the table of
// the same name is dropped and made anew, the other tables stay, and a run
// that fails or is stopped rolls back, leaving the file as it was.
#include <cstring>
#include <string>
#include <vector>

#include "datafile/keys.h"
#include "formats/converters.h"
#include "formats/csv_columns.h"
#include "formats/cut_notes.h"
#include "formats/record_blocks.h"
#include "formats/sqlite_shared.h"
#include "platform/codepage.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace tolx {

namespace {

// The most significant digits a double always gives back as they were.
constexpr int kExactDigits = 15;

// How long a second run waits for the database before it gives up.
constexpr int kBusyMilliseconds = 2000;

// How a column's values go into the table.
enum class Stored : std::uint8_t { integer, real, text, decimal_real, decimal_text, form };

// The tags of a value in a formatted row (see SqliteRows).
enum Tag : char { tag_null = 0, tag_integer = 1, tag_real = 2, tag_text = 3 };

struct TableColumn {
  const CsvColumn* column;
  Stored stored;
};

Stored stored_as(const CsvColumn& c) {
  if (c.form != FieldForm::plain) return Stored::form;
  switch (c.value.kind) {
    case type_long:
    case type_short:
    case type_byte:
      return Stored::integer;
    case type_real:
      return Stored::real;
    case type_decimal:
      return c.value.digits_before + c.value.digits_after <= kExactDigits ? Stored::decimal_real
                                                                          : Stored::decimal_text;
    default:
      return Stored::text;
  }
}

std::string declared_type(const TableColumn& t) {
  const TextColumn& v = t.column->value;
  switch (t.stored) {
    case Stored::integer:
      return "INTEGER";
    case Stored::real:
      return "REAL";
    case Stored::text:
      return "TEXT";
    case Stored::form:
      return t.column->form == FieldForm::date ? "DATE" : "TIME";
    case Stored::decimal_real:
    case Stored::decimal_text:
      break;
  }
  std::string type = t.stored == Stored::decimal_real ? "DECIMAL(" : "DECIMAL TEXT(";
  type += std::to_string(v.digits_before + v.digits_after);
  type += ',';
  type += std::to_string(v.digits_after);
  type += ')';
  return type;
}

void put_tag(TextBuffer& out, Tag tag) { out.put_char(static_cast<char>(tag)); }
void put_integer(TextBuffer& out, std::int64_t value) {
  put_tag(out, tag_integer);
  char* at = out.extend(8);
  std::memcpy(at, &value, 8);
}
void put_real(TextBuffer& out, double value) {
  put_tag(out, tag_real);
  char* at = out.extend(8);
  std::memcpy(at, &value, 8);
}
void put_text(TextBuffer& out, const char* text, std::size_t n) {
  put_tag(out, tag_text);
  const auto length = static_cast<std::uint32_t>(n);
  char* at = out.extend(4 + n);
  std::memcpy(at, &length, 4);
  if (n != 0) std::memcpy(at + 4, text, n);
}

// The values of one record, in a form the writer binds without looking at
// the data file again: per column a tag, then 8 bytes of an integer or a
// double, or a 4-byte length and the UTF-8 bytes of a text.
class SqliteRows final : public RecordFormatter {
 public:
  SqliteRows(const std::vector<TableColumn>& columns, const CodePage& page, std::size_t scratch)
      : columns_(columns), page_(page), scratch_(scratch) {}
  std::size_t scratch_size() const override { return scratch_; }
  void format(const std::uint8_t* record, TextBuffer& out, Progress& cuts,
              char* buffer) const override {
    const std::uint8_t* data = record + kRecordPrefixSize;
    // A row of no columns still is a row: one NULL stands for it.
    if (columns_.empty()) put_tag(out, tag_null);
    for (const TableColumn& t : columns_) {
      const TextColumn& c = t.column->value;
      const std::uint8_t* p = data + c.offset;
      switch (t.stored) {
        case Stored::integer:
          put_integer(out, c.kind == type_long    ? load_le32s(p)
                           : c.kind == type_short ? load_le16s(p)
                                                  : p[0]);
          break;
        case Stored::real:
          put_real(out, load_f64_le(p));
          break;
        case Stored::decimal_real:
          put_real(out, decimal_to_real(p, c.digits_before, c.digits_after));
          break;
        case Stored::decimal_text: {
          const int n = decimal_text(p, c.digits_before, c.digits_after, buffer);
          if (n >= 0) {
            put_text(out, buffer, static_cast<std::size_t>(n));
          } else {
            put_real(out, decimal_to_real(p, c.digits_before, c.digits_after));
          }
          break;
        }
        case Stored::form: {
          const int n = form_text(t.column->form, load_le32s(p), buffer);
          if (n < 0) cuts.cut(CutKind::invalid_date_time, t.column->name);
          if (n > 0) {
            put_text(out, buffer, static_cast<std::size_t>(n));
          } else {
            put_tag(out, tag_null);
          }
          break;
        }
        case Stored::text: {
          const char* raw = reinterpret_cast<const char*>(p);
          std::size_t length = c.length;
          while (length > 0 && (raw[length - 1] == ' ' || raw[length - 1] == '\0')) --length;
          std::size_t replaced = 0;
          const std::size_t n = page_.to_utf8(raw, length, buffer, replaced);
          for (std::size_t k = 0; k < replaced; ++k)
            cuts.cut(CutKind::character_replaced, t.column->name);
          put_text(out, buffer, n);
          break;
        }
      }
    }
  }

 private:
  const std::vector<TableColumn>& columns_;
  const CodePage& page_;
  const std::size_t scratch_;
};

// Binds the formatted rows to the insert and runs it, row after row.
class SqliteInserter final : public BlockOutput {
 public:
  SqliteInserter(SqliteDatabase& db, sqlite3_stmt* insert, std::size_t columns)
      : db_(db), insert_(insert), columns_(columns) {}
  bool write(const char* bytes, std::size_t n) override {
    std::size_t at = 0;
    while (at < n) {
      if (columns_ == 0) ++at;  // the NULL of a row without columns
      for (std::size_t i = 0; i < columns_; ++i) {
        const int index = static_cast<int>(i + 1);
        const char tag = bytes[at++];
        if (tag == tag_integer) {
          std::int64_t v = 0;
          std::memcpy(&v, bytes + at, 8);
          at += 8;
          sqlite3_bind_int64(insert_, index, v);
        } else if (tag == tag_real) {
          double v = 0;
          std::memcpy(&v, bytes + at, 8);
          at += 8;
          sqlite3_bind_double(insert_, index, v);
        } else if (tag == tag_text) {
          std::uint32_t length = 0;
          std::memcpy(&length, bytes + at, 4);
          sqlite3_bind_text(insert_, index, bytes + at + 4, static_cast<int>(length),
                            SQLITE_STATIC);
          at += 4 + length;
        } else {
          sqlite3_bind_null(insert_, index);
        }
      }
      const int rc = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) {
        result_ = rc;
        message_ = db_.message();
        return false;
      }
    }
    return true;
  }
  int result() const { return result_; }
  const std::string& message() const { return message_; }

 private:
  SqliteDatabase& db_;
  sqlite3_stmt* insert_;
  const std::size_t columns_;
  int result_ = SQLITE_OK;
  std::string message_;
};

// The base name of a file name: after its directory, before its extension.
std::string base_name(std::string_view name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') start = i + 1;
  std::string_view base = name.substr(start);
  if (const std::size_t dot = base.find('.'); dot != std::string_view::npos)
    base = base.substr(0, dot);
  return std::string(base);
}

// One export, from the open data file into the database at path.
class SqliteExport {
 public:
  explicit SqliteExport(ConversionContext& ctx)
      : ctx_(ctx), files_(ctx.files), file_(ctx.data), progress_(ctx.progress) {}
  ConvertResult run();

 private:
  // Ends the export: the transaction rolled back unless committed, the
  // database and the data file closed.
  ConvertResult finish(ConvertResult result, bool committed = false) {
    if (in_transaction_) db_.execute("ROLLBACK");
    in_transaction_ = false;
    statement_.finalize();
    const bool opened = db_.get() != nullptr;
    db_.close();
    // A database this run made and did not fill goes again.
    if (!committed && opened && !existed_) (void)files_.remove(path_);
    close_data_file(file_, CloseKeys::keep);
    record_.release();
    return result;
  }
  // A failure of the database: its message kept for the user.
  ConvertResult database_failed(int rc) {
    set_sqlite_failure(ctx_.failure, db_.message());
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return finish(ConvertResult::in_use);
    if (rc == SQLITE_NOMEM) return finish(ConvertResult::no_memory);
    return finish(ConvertResult::write_error);
  }
  bool sql(const std::string& text, int& rc) {
    rc = db_.execute(text.c_str());
    return rc == SQLITE_OK;
  }
  bool check_existing(std::string_view path, ConvertResult& reason);
  bool name_taken(const std::string& name);
  int create_indexes();

  ConversionContext& ctx_;
  FileSystem& files_;
  DataFile& file_;
  CountingProgress progress_;
  SqliteDatabase db_;
  SqliteStatement statement_;
  PoolBuffer record_;
  bool in_transaction_ = false;
  bool existed_ = true;  // the database was there before the run
  std::string path_;
  std::string table_;
  std::vector<CsvColumn> columns_;
  std::vector<TableColumn> table_columns_;
};

// An existing file that is no database is never written; a file that cannot
// be looked at is left to SQLite.
bool SqliteExport::check_existing(std::string_view path, ConvertResult& reason) {
  FileHandle handle = kNoHandle;
  std::uint8_t attributes = 0;
  existed_ = files_.get_attributes(path, attributes) == fs_ok;
  if (files_.open(path, OpenMode::read, handle) != fs_ok) return true;
  unsigned char head[16] = {};
  std::size_t got = 0;
  std::size_t total = 0;
  while (total < sizeof head) {
    if (files_.read(handle, head + total, sizeof head - total, got) != fs_ok) {
      files_.close(handle);
      reason = ConvertResult::write_error;
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  files_.close(handle);
  if (looks_like_database(head, total)) return true;
  set_sqlite_failure(ctx_.failure, "not a database");
  reason = ConvertResult::write_error;
  return false;
}

bool SqliteExport::name_taken(const std::string& name) {
  SqliteStatement q;
  if (q.prepare(db_.get(), "SELECT 1 FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE") !=
      SQLITE_OK)
    return true;
  sqlite3_bind_text(q.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  return sqlite3_step(q.get()) == SQLITE_ROW;
}

ConvertResult SqliteExport::run() {
  const std::string_view path = ctx_.path;
  path_ = std::string(path);
  CodePage page;
  if (CodePage::open(ctx_.settings.csv.codepage, page) != 0)
    return finish(ConvertResult::read_error);
  std::string host;
  if (!sqlite_host_path(files_, path, host)) return finish(ConvertResult::write_error);
  if (ConvertResult reason = ConvertResult::ok; !check_existing(path, reason))
    return finish(reason);
  if (!record_.take(file_.header.record_length)) return finish(ConvertResult::no_memory);

  // Fields whose values lie outside the record are no file to export.
  std::vector<TextColumn> checked;
  if (!text_columns(file_, checked)) return finish(ConvertResult::read_error);
  build_columns(file_, page, columns_, progress_);
  set_column_forms(ctx_.settings.forms, columns_);
  UniqueNames names(0);
  for (CsvColumn& c : columns_) {
    bool changed = false;
    c.name = names.take(c.name, changed);
    if (changed) progress_.cut(CutKind::names_made_unique, c.name);
  }

  if (const int rc = db_.open(host, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); rc != SQLITE_OK)
    return database_failed(rc);
  sqlite3_busy_timeout(db_.get(), kBusyMilliseconds);
  stop_on_break(db_.get());
  // A page cache of 16 MiB: a larger one makes the export no faster.
  db_.execute("PRAGMA cache_size = -16384");

  const auto limit = static_cast<std::size_t>(sqlite3_limit(db_.get(), SQLITE_LIMIT_COLUMN, -1));
  if (columns_.size() > limit) {
    for (std::size_t i = limit; i < columns_.size(); ++i)
      progress_.cut(CutKind::fields_beyond_limit, columns_[i].name);
    columns_.resize(limit);
  }
  table_columns_.clear();
  for (const CsvColumn& c : columns_) table_columns_.push_back({&c, stored_as(c)});

  table_ = sqlite_table_name(
      ctx_.settings.sqlite, ctx_.data_name.empty() ? std::string_view(file_.name) : ctx_.data_name);
  int rc = SQLITE_OK;
  // The write lock at once: a second run finds the database in use before
  // either has changed it.
  if (!sql("BEGIN IMMEDIATE", rc)) return database_failed(rc);
  in_transaction_ = true;
  const std::string table = quoted_identifier(table_);
  if (!sql("DROP TABLE IF EXISTS " + table, rc)) return database_failed(rc);
  std::string create = "CREATE TABLE " + table + " (";
  std::string insert = "INSERT INTO " + table + " VALUES (";
  for (std::size_t i = 0; i < table_columns_.size(); ++i) {
    if (i > 0) {
      create += ", ";
      insert += ", ";
    }
    create +=
        quoted_identifier(table_columns_[i].column->name) + " " + declared_type(table_columns_[i]);
    insert += "?";
  }
  if (table_columns_.empty()) {
    // A table needs a column; a data file without any gets one of NULLs.
    create += "\"EMPTY\" TEXT";
    insert += "NULL";
  }
  create += ")";
  insert += ")";
  if (!sql(create, rc)) return database_failed(rc);
  if ((rc = statement_.prepare(db_.get(), insert)) != SQLITE_OK) return database_failed(rc);

  std::size_t widest = 0;
  for (const CsvColumn& c : columns_) {
    const std::size_t need = c.value.kind == type_decimal
                                 ? std::size_t{c.value.digits_before} + c.value.digits_after + 3
                                 : std::size_t{c.value.length} * CodePage::kMaxUtf8PerByte;
    if (need > widest) widest = need;
  }
  if (widest < kFormTextSize) widest = kFormTextSize;
  const SqliteRows rows(table_columns_, page, widest);
  SqliteInserter inserter(db_, statement_.get(), table_columns_.size());
  const int result = export_record_blocks(file_, file_.header.record_count, true, rows, inserter,
                                          progress_, record_.data, ctx_.threads);
  if (result == blocks_read_error) return finish(ConvertResult::read_error);
  if (result != blocks_ok) return database_failed(inserter.result());
  statement_.finalize();
  progress_.clear();
  if ((rc = create_indexes()) != SQLITE_OK) return database_failed(rc);
  // A strict run that would cut leaves the database as it was; the cuts
  // reported make the run refuse the conversion.
  if (ctx_.settings.sqlite.strict && progress_.cuts() > 0) return finish(ConvertResult::ok);
  if (!sql("COMMIT", rc)) return database_failed(rc);
  in_transaction_ = false;
  return finish(ConvertResult::ok, true);
}

// One index per key, named after its label (or, when that name belongs to
// another table's object, the table's name, "_" and the label): UNIQUE for a
// key without DUP (a plain index, reported, when the values repeat), COLLATE
// NOCASE on the texts of a NOCASE key, and for a key that leaves blank values
// out (OPT) a partial index of the rows whose values are not all blank.
int SqliteExport::create_indexes() {
  UniqueNames index_names(0);
  for (std::uint32_t k = 1; k <= file_.keys.count; ++k) {
    KeyDesc key;
    if (!get_key(file_, k, key)) continue;
    KeyLayout layout;
    const std::string label(label_name(key.label.data(), key.label.size()));
    if (!key_layout(file_, static_cast<int>(k), layout)) {
      progress_.cut(CutKind::index_left_out, label);
      continue;
    }
    const bool nocase = (key.flags & key_flag::nocase) != 0;
    const bool optional = (key.flags & key_flag::include_blank) == 0;
    const bool unique = (key.flags & key_flag::dup) == 0;
    std::string on;
    std::string blank_test;
    std::vector<const TableColumn*> used;
    for (const KeyPart& part : layout.parts) {
      // The columns that lie in the part: its field's, or a group's members'.
      const std::uint32_t from = part.offset;
      const std::uint32_t to = from + part.length;
      FieldDesc field;
      const bool group = get_field(file_, part.field_number, field) && field.kind() == type_group;
      for (const TableColumn& t : table_columns_) {
        const TextColumn& v = t.column->value;
        const bool inside = group ? v.offset >= from && std::uint32_t{v.offset} + v.length <= to
                                  : t.column->field == part.field_number && v.offset == from;
        bool seen = false;
        for (const TableColumn* u : used) seen = seen || u == &t;
        if (!inside || seen) continue;
        used.push_back(&t);
        if (!on.empty()) on += ", ";
        on += quoted_identifier(t.column->name);
        if (nocase && t.stored == Stored::text) on += " COLLATE NOCASE";
        // Blank as a key sees it: an empty text, no date, a zero (the exact
        // digits of a wide DECIMAL read as a number).
        if (!blank_test.empty()) blank_test += " OR ";
        const std::string name = quoted_identifier(t.column->name);
        switch (t.stored) {
          case Stored::text:
            blank_test += name + " <> ''";
            break;
          case Stored::form:
            blank_test += name + " IS NOT NULL";
            break;
          case Stored::decimal_text:
            blank_test += "CAST(" + name + " AS REAL) <> 0";
            break;
          default:
            blank_test += name + " <> 0";
            break;
        }
      }
    }
    if (on.empty()) {
      progress_.cut(CutKind::index_left_out, label);
      continue;
    }
    std::string name = label.empty() ? "KEY" + std::to_string(k) : label;
    if (name_taken(name)) name = table_ + "_" + name;
    bool changed = false;
    name = index_names.take(name, changed);
    const std::string tail = " INDEX " + quoted_identifier(name) + " ON " +
                             quoted_identifier(table_) + " (" + on + ")" +
                             (optional ? " WHERE " + blank_test : std::string());
    int rc = SQLITE_OK;
    if (unique) {
      if (sql("CREATE UNIQUE" + tail, rc)) continue;
      if (rc != SQLITE_CONSTRAINT) return rc;
      progress_.cut(CutKind::key_not_unique, label);
    }
    if (!sql("CREATE" + tail, rc)) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

ConvertResult write_sqlite_file(ConversionContext& ctx) {
  SqliteExport run(ctx);
  return run.run();
}

std::string sqlite_table_name(const SqliteSettings& settings, std::string_view data_name) {
  if (!settings.table.empty()) return settings.table;
  std::string name = base_name(data_name);
  return name.empty() ? std::string("DATA") : name;
}

int sqlite_table_there(FileSystem& files, const FormatSettings& settings, std::string_view path,
                       std::string_view data_name, std::string& table) {
  table = sqlite_table_name(settings.sqlite, data_name);
  std::string host;
  if (!sqlite_host_path(files, path, host)) return -1;
  // A look that only reads and waits for nobody: a database another
  // program is writing cannot be looked at.
  SqliteDatabase db;
  if (db.open(host, SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // The export drops a table of that name in whatever case.
  SqliteStatement q;
  if (q.prepare(db.get(),
                "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE") !=
      SQLITE_OK)
    return -1;
  sqlite3_bind_text(q.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(q.get());
  if (rc == SQLITE_ROW) return 1;
  return rc == SQLITE_DONE ? 0 : -1;
}

}  // namespace tolx
