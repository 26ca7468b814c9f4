/*
 * Reads parameter files whole and prints one as a table or as JSON, or prints the differences
 * between two. Both jobs get their data through read_par_file, which gives an array indexed by
 * channel number, and they turn its OperationError into status 2. Names and state words are
 * converted from CP437 to UTF-8 on their way out. Values the wire cannot carry are named on `err`
 * after the data and raise the status to 1, without holding back any output.
 */
#include "jobs/file_jobs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <vector>

#include "busjobs/job_files.h"
#include "state/param_fields.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "state/state.h"

namespace tempbus {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_blanks(s)); }

State texts_of(Language language) { return text_tables_of(language); }

// What show's table and JSON and diff's lines call the channel address.
constexpr const char* kAddressName = "address";

// A column as show and diff name it: its code, "address", or "column 2".
std::string column_name(const State& st, int col) {
  if (col == kColAddress) return kAddressName;
  return code_of(st, col);
}

// Names on `err` every field of the file that a load would refuse; true when
// there is one.
bool report_beyond_wire(std::ostream& err, const State& st, const std::string& path, const ParFileRecords& records) {
  // Index 0 of the array is the unused record, so the copy starts at channel 1.
  const std::vector<WireFault> faults = beyond_wire(std::vector<LoadedRecord>(records.begin() + 1, records.end()));
  for (const WireFault& f : faults) err << "tempbus: " << wire_fault_message(st, path, f) << '\n';
  return !faults.empty();
}

std::string utf8_name(const LoadedRecord& r) { return cp437_to_utf8(trimmed(r.name)); }

// The words the parameter view shows for a record's K codes: the four state
// lines of page 1, then the five switches of page 2.
struct WordColumn {
  std::string header;
  // Exactly one of page_line and switch_line is nonzero; word_of chooses its branch by page_line
  // alone.
  int page_line;  // a state line of page 1, or 0
  int switch_line;  // a switch of page 2, or 0
};

// The order built here is the order of both the headers and the cells in show_table, which walks
// this list for each.
std::vector<WordColumn> word_columns(const State& st) {
  std::vector<WordColumn> w;
  for (int k = kLineK2; k <= kLineK3; ++k) {
    w.push_back({code_of(st, page_row(st, k).param_col) + " word", k, 0});
  }
  for (int s = 1; s <= kSwitchLines; ++s) {
    const SwitchRow& sw = switch_row(s);
    w.push_back({code_of(st, sw.column) + " bit " + std::to_string(sw.bit), 0, s});
  }
  return w;
}

std::string word_of(const State& st, const WordColumn& w, const LoadedRecord& r) {
  std::string word;
  if (w.page_line) {
    const PageRow& row = page_row(st, w.page_line);
    word = state_line_word(st, row, state_line_value(w.page_line, r.column[row.param_col]));
  } else {
    const SwitchRow& sw = switch_row(w.switch_line);
    // The two words of a switch stand next to each other in the texts: sw.base for a clear bit,
    // sw.base + 1 for a set one.
    word = state_word(st, sw.base + (bit(r.column[sw.column], sw.bit) ? 1 : 0));
  }
  return cp437_to_utf8(trimmed(word));
}

// Columns of the table in the order the operator reads a channel: who it is,
// its setpoint and limits, then the H, G and K codes.
std::vector<int> table_columns() {
  std::vector<int> cols = {kColW, kColLMinus, kColLPlus};
  for (int col = kColH0; col <= 31; ++col) cols.push_back(col);  // H0..H9, G0..G8
  // The K columns come before the H columns in the record, so this second loop is what moves them
  // to the end of the table.
  for (int col = kColK0; col < kColH0; ++col) cols.push_back(col);
  return cols;
}

// Width of a UTF-8 text in screen columns: one per code point.
std::size_t shown_width(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: in C3 A9 (é) the first
  // byte masks to C0 and counts, the second to 80 and does not, giving width 1.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Takes two passes, since a column's width is known only after all rows are measured. `rows` must
// not be empty, and no row may be longer than the first, which sets the number of widths.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::size_t left_aligned_from,
                 std::size_t name_column) {
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], shown_width(row[i]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Padding is worked out by hand because stream widths count bytes, which would shift the
      // columns after a name with a non-ASCII letter.
      const std::string pad(width[i] - shown_width(row[i]), ' ');
      const bool left = i == name_column || i >= left_aligned_from;
      if (i > 0) line += "  ";
      line += left ? row[i] + pad : pad + row[i];
    }
    // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

void show_table(std::ostream& out, const State& st, const ParFileRecords& records) {
  const std::vector<int> cols = table_columns();
  const std::vector<WordColumn> words = word_columns(st);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"ch", "name", kAddressName};
  for (int col : cols) header.push_back(code_of(st, col));
  for (const auto& w : words) header.push_back(w.header);
  rows.push_back(header);
  for (int c = 1; c <= kFileChannels; ++c) {
    const LoadedRecord& r = records[c];
    std::vector<std::string> row = {std::to_string(c), utf8_name(r), std::to_string(r.column[kColAddress])};
    // A value the wire cannot carry is marked: a load refuses the file.
    for (int col : cols) row.push_back(std::to_string(r.column[col]) + (beyond_wire(r, col) ? "!" : ""));
    for (const auto& w : words) row.push_back(word_of(st, w, r));
    rows.push_back(row);
  }
  // The 3 stands for ch, name and address; after them come the numeric codes, aligned right, and
  // from there on the words, aligned left. The 1 is the name's index. A column added in front must
  // change both.
  print_table(out, rows, 3 + cols.size(), 1);
}

// The ordered type keeps the keys in the order they are inserted. Names must be UTF-8 by now, as
// dump throws on invalid bytes.
void show_json(std::ostream& out, const State& st, const ParFileRecords& records) {
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  for (int c = 1; c <= kFileChannels; ++c) {
    const LoadedRecord& r = records[c];
    nlohmann::ordered_json codes = nlohmann::ordered_json::object();
    for (int col = kColK0; col <= kFileColumns; ++col) codes[code_of(st, col)] = r.column[col];
    nlohmann::ordered_json beyond = nlohmann::ordered_json::array();
    // Starts at kColUnnamed, not at kColK0 as the codes do, so a column that `codes` leaves out
    // can still be listed here.
    for (int col = kColUnnamed; col <= kFileColumns; ++col)
      if (beyond_wire(r, col)) beyond.push_back(column_name(st, col));
    nlohmann::ordered_json channel = {{"channel", c},
                                      {"name", utf8_name(r)},
                                      {kAddressName, r.column[kColAddress]},
                                      {"parameter_set", r.column[kColG4] > 0},
                                      {"codes", codes}};
    // The key is left out when nothing is beyond the wire, so a reader tests for its presence, not
    // for an empty list.
    if (!beyond.empty()) channel["beyond_wire"] = beyond;
    channels.push_back(channel);
  }
  out << nlohmann::ordered_json{{"channels", channels}}.dump(2) << '\n';
}

int file_failure(std::ostream& err, const OperationError& e) {
  err << "tempbus: " << e.what() << '\n';
  return 2;
}

}  // namespace

ParFileRecords read_par_file(FileSystem& files, const std::string& path, Language language) {
  const std::vector<LoadedRecord> read = read_checked_records(files, path, kFileChannels, language, RecordUse::shown);
  ParFileRecords records;
  // Shifts by one: read[0], the file's first line, becomes records[1]. The array has room for
  // exactly kFileChannels records after index 0.
  std::copy(read.begin(), read.end(), records.begin() + 1);
  return records;
}

int show_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err) {
  try {
    // The file is read completely before the first output, so a bad one leaves nothing on `out`.
    const ParFileRecords records = read_par_file(files, line.files.at(0), line.language);
    const State st = texts_of(line.language);
    if (line.json) show_json(out, st, records);
    else show_table(out, st, records);
    return report_beyond_wire(err, st, line.files.at(0), records) ? 1 : 0;
  } catch (const OperationError& e) {
    return file_failure(err, e);
  }
}

int diff_job(const CommandLine& line, FileSystem& files, std::ostream& out, std::ostream& err) {
  ParFileRecords a;
  ParFileRecords b;
  try {
    a = read_par_file(files, line.files.at(0), line.language);
    b = read_par_file(files, line.files.at(1), line.language);
  } catch (const OperationError& e) {
    return file_failure(err, e);
  }
  const State st = texts_of(line.language);
  bool differ = false;
  for (int c = 1; c <= kFileChannels; ++c) {
    const std::string prefix = "channel " + std::to_string(c) + " ";
    // Names are compared trimmed, so a difference in padding alone is not reported.
    if (trimmed(a[c].name) != trimmed(b[c].name)) {
      out << prefix << "name: \"" << utf8_name(a[c]) << "\" -> \"" << utf8_name(b[c]) << "\"\n";
      differ = true;
    }
    for (int col = kColAddress; col <= kFileColumns; ++col) {
      if (a[c].column[col] == b[c].column[col]) continue;
      // An address going from 5 to 7 on channel 3 prints "channel 3 address: 5 -> 7".
      out << prefix << column_name(st, col) << ": " << a[c].column[col] << " -> " << b[c].column[col] << '\n';
      differ = true;
    }
  }
  // Both reports run before the results are combined; called inside the || below, the second
  // file's would be skipped as soon as the first had a fault or the files differed.
  const bool beyond_a = report_beyond_wire(err, st, line.files.at(0), a);
  const bool beyond_b = report_beyond_wire(err, st, line.files.at(1), b);
  return differ || beyond_a || beyond_b ? 1 : 0;
}

}  // namespace tempbus
