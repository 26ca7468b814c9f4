/*
 * Turns a channel's name and parameter columns into one fixed-width line of text and takes such a
 * line apart again. On saving, record_text joins the fields and file_line closes the line; on
 * loading, parse_line cuts them out by position and stops at the first fault. Both directions must
 * agree on the field widths.
 */
#include "records/par_file.h"

#include "platform/numbers.h"

namespace tempbus {

std::string saved_name(const State& st, int c) {
  const std::string& name = st.chan_name.at(static_cast<std::size_t>(c));
  if (!name.empty()) return name;
  return std::string(kDefaultNamePrefix) + hex_text(c);
}

// The prefix alone fills 8 characters, so the cut takes blanks off its front: channel 16 gives
// "zone  10".
std::string default_name(int c) { return right(std::string(kDefaultNamePrefix) + hex_text(c), 8); }

std::string name_field(std::string_view name) {
  // Eleven blanks, not ten: even an empty name keeps the field 11 wide.
  std::string field = right(blanks(kNameField) + std::string(name), kNameField);
  for (char& ch : field) {
    // Unsigned, because a signed char from 128 up would be negative, count as below 32 and be
    // blanked.
    auto code = static_cast<uint8_t>(ch);
    if (code < 32 || code == 127) ch = ' ';
  }
  return field;
}

std::string number_field(int16_t v) { return right(blanks(kNumberField + 1) + number_text(v), kNumberField); }

void repair_address(ParTable& par, int c) {
  int16_t& address = par(c, kColAddress);
  if (address < 1 || address > kMaxChannels) address = static_cast<int16_t>(c);
}

std::string record_text(std::string_view name, const ParTable& par, int c) {
  std::string record = name_field(name);
  for (int col = 1; col <= kFileColumns; ++col) record += number_field(par(c, col));
  return record;
}

std::string file_line(std::string_view record) { return "\"" + std::string(record) + "\"\r\n"; }

namespace {

// A number field holds one number with blanks before or after it, none inside.
bool whole_number(std::string_view field, double& value) {
  const std::size_t first = field.find_first_not_of(' ');
  // A blank field is a fault, not a zero.
  if (first == std::string_view::npos) return false;
  const std::string_view text = field.substr(first, field.find_last_not_of(' ') + 1 - first);
  if (text.find(' ') != std::string_view::npos) return false;
  const ParsedNumber n = parse_number(text);
  // Text left over after the number, as in 12x, refuses the field.
  if (!n.found || n.end != text.size()) return false;
  value = n.value;
  return true;
}

}  // namespace

LoadedRecord parse_line(std::string_view line) {
  LoadedRecord r;
  // Checked first, since the quote test and the cuts below need a line this long.
  if (line.size() != kLineLength) {
    r.fault = LoadedRecord::Fault::wrong_length;
    return r;
  }
  if (line.front() != '"' || line.back() != '"') {
    r.fault = LoadedRecord::Fault::no_quotes;
    return r;
  }
  std::string_view record = line.substr(1, kRecordLength);
  r.name = std::string(record.substr(0, kNameField));
  for (int col = 1; col <= kFileColumns; ++col) {
    // Column 1 starts at offset 11, column 34 at 209 and ends with the record at 215.
    std::size_t from = static_cast<std::size_t>(6 * col + 5);  // position 6p + 6, counted from 1
    double value = 0;
    if (!whole_number(record.substr(from, kNumberField), value)) {
      r.fault = LoadedRecord::Fault::no_number;
      r.fault_column = col;
      return r;
    }
    try {
      // 40000 parses as a number but ends here as out_of_range.
      r.column[col] = to_int16(value);
    } catch (const OperationError&) {
      r.fault = LoadedRecord::Fault::out_of_range;
      r.fault_column = col;
      return r;
    }
  }
  return r;
}

bool confirmed(std::string_view answer) {
  return answer == "j" || answer == "J" || answer == "y" || answer == "Y";
}

std::string par_file_name(std::string_view answer) {
  if (answer.empty()) return "data.par";
  return std::string(answer) + ".par";
}

}  // namespace tempbus
