// A Progress that shows nothing and keeps every cut it is told of, for tests
// of what a converter reports it had to leave out.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/progress.h"

namespace tolx::test {

// Gives the enumerator's own name for failure messages. The switch has no default, so a compiler
// that warns about unhandled enumerators points out a new CutKind that lacks a name here.
inline const char* cut_name(CutKind kind) {
  switch (kind) {
    case CutKind::fields_beyond_limit:
      return "fields_beyond_limit";
    case CutKind::records_beyond_limit:
      return "records_beyond_limit";
    case CutKind::array_elements:
      return "array_elements";
    case CutKind::text_cut:
      return "text_cut";
    case CutKind::text_in_number_column:
      return "text_in_number_column";
    case CutKind::fewer_digits:
      return "fewer_digits";
    case CutKind::data_ended_early:
      return "data_ended_early";
    case CutKind::type_not_carried:
      return "type_not_carried";
    case CutKind::type_not_imported:
      return "type_not_imported";
    case CutKind::memo_not_imported:
      return "memo_not_imported";
    case CutKind::version1_short:
      return "version1_short";
    case CutKind::names_made_unique:
      return "names_made_unique";
    case CutKind::character_replaced:
      return "character_replaced";
    case CutKind::quote_replaced:
      return "quote_replaced";
    case CutKind::line_break_replaced:
      return "line_break_replaced";
    case CutKind::number_rounded:
      return "number_rounded";
    case CutKind::memo_file_missing:
      return "memo_file_missing";
    case CutKind::memo_damaged:
      return "memo_damaged";
    case CutKind::null_value:
      return "null_value";
    case CutKind::invalid_date_time:
      return "invalid_date_time";
    case CutKind::index_left_out:
      return "index_left_out";
    case CutKind::key_not_unique:
      return "key_not_unique";
    case CutKind::name_cut:
      return "name_cut";
    // The end marker is no real kind; it shares the "?" below with values outside the enumeration.
    case CutKind::count_:
      break;
  }
  return "?";
}

// How often one kind of cut was reported and where it was first.
struct CutTally {
  CutKind kind;
  std::size_t count = 0;
  std::string first;
  // Tallies are equal only if kind, count and first place all agree.
  bool operator==(const CutTally&) const = default;
};

// GoogleTest finds this operator through the namespace of CutTally and prints a failed comparison
// with it, for example: text_cut x2 at "NAME".
inline std::ostream& operator<<(std::ostream& out, const CutTally& t) {
  return out << cut_name(t.kind) << " x" << t.count << " at \"" << t.first << "\"";
}

class RecordingProgress final : public Progress {
 public:
  void status(std::string_view) override {}
  void record(std::uint32_t) override {}
  void clear() override {}
  void cut(CutKind kind, std::string_view where) override {
    // The place is copied into a string because the view need not outlive the call.
    cuts.push_back({kind, std::string(where)});
  }

  // One tally per kind reported, in the order of CutKind.
  std::vector<CutTally> tallies() const {
    // The map sorts by the numeric value of the kind, so the result does not depend on the order
    // of the reports.
    std::map<int, CutTally> by_kind;
    for (const auto& [kind, where] : cuts) {
      // An existing entry is left as it is, so first keeps the earliest place. A new one starts at
      // 0 and is counted by the next line: text_cut at "A" and then at "B" gives one tally with
      // count 2 and first "A".
      auto [it, added] = by_kind.try_emplace(static_cast<int>(kind), CutTally{kind, 0, where});
      ++it->second.count;
    }
    std::vector<CutTally> out;
    for (const auto& entry : by_kind) out.push_back(entry.second);
    return out;
  }

  // Holds the cuts in the order reported, repeats included.
  std::vector<std::pair<CutKind, std::string>> cuts;
};

}  // namespace tolx::test
