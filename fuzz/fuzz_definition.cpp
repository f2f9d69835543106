// The definition writer over every data file that opens: the lines it
// builds must hold no control character, so that no stored text can break
// a line of the source (or add one), every quoted text must end where its
// line says, and a picture must end where its STRING(@...) does.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "datafile/data_file.h"
#include "datafile/definition.h"
#include "fuzz_support.h"

namespace {

void check_line(std::string_view line) {
  bool quoted = false;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) std::abort();
    if (c == '\'') quoted = !quoted;  // a doubled quote toggles twice
  }
  if (quoted) std::abort();
  // A picture field: its parentheses pair up, and what follows the one
  // that closes STRING( is nothing or the dimensions.
  const std::size_t start = line.find("STRING(@");
  if (start == std::string_view::npos) return;
  int depth = 0;
  std::size_t i = start + 6;
  for (; i < line.size(); ++i) {
    if (line[i] == '(') ++depth;
    if (line[i] == ')' && --depth == 0) break;
    if (line[i] == ',' && depth == 1) std::abort();
  }
  if (i == line.size()) std::abort();
  const std::string_view rest = line.substr(i + 1);
  if (!rest.empty() && rest.substr(0, 5) != ",DIM(" && rest.substr(0, 5) != ",PRE(") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tolx::fuzz::prepare();
  tolx::fuzz::write_file(tolx::fuzz::path("IN.DAT"), data + 1, size - 1);
  tolx::DataFile& file = tolx::fuzz::data_file();
  file.name = tolx::fuzz::path("IN.DAT");
  // The first byte chooses an owner ID; a file that wants one and gets the
  // wrong one stops at the checksum, which the owner harness goes past.
  file.owner_id = (data[0] & 1) ? "OWNER'S\r\nID" : "";
  if (tolx::open_data_file(file, tolx::OpenKeys::skip) == tolx::status_ok) {
    tolx::VarList lines;
    tolx::var_list_init(lines);
    if (tolx::write_definition(file, lines,
                               ((data[0] >> 1) & 1) != 0 ? tolx::DefinitionName::left_out
                                                         : tolx::DefinitionName::written) == 0) {
      for (const std::uint8_t* item = tolx::var_list_first(lines); item != nullptr;
           item = tolx::var_list_next(lines, item)) {
        const std::uint32_t n = tolx::var_item_size(lines, item);
        if (n == 0 || item[n - 1] != '\0') std::abort();
        check_line(std::string_view(reinterpret_cast<const char*>(item), n - 1));
      }
    }
    tolx::var_list_free_all(lines);
    tolx::close_data_file(file, tolx::CloseKeys::keep);
  }
  tolx::fuzz::check_pool_balanced();
  return 0;
}
