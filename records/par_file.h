#pragma once
// The parameter file record: one line per channel 1..32, a double quote, the
// 215-character record and a double quote, then CR LF. The record is the
// 11-character name field and 34 six-character number fields, columns 1..34
// of the channel, so column p stands at record positions 6p + 6 .. 6p + 11.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/state.h"

namespace tempbus {

inline constexpr int kFileChannels = 32;  // every file holds channels 1..32
inline constexpr int kFileColumns = 34;   // the parameter set, columns 1..34
inline constexpr std::size_t kRecordLength = 215;
inline constexpr std::size_t kNameField = 11;
inline constexpr std::size_t kNumberField = 6;
inline constexpr std::string_view kDefaultNamePrefix = "  zone  ";

// The name a channel is saved under: its chan_name, or for an empty one the
// default prefix and the channel number in hexadecimal, not cut to 8.
std::string saved_name(const State& st, int c);
// The name a channel gets back when its file line has no parameter set.
std::string default_name(int c);

// The last 11 characters of 10 blanks and the name. Control characters become
// blanks: a line feed or carriage return in a name would split the line and
// shift every later channel when the file is read back.
std::string name_field(std::string_view name);
// The last 6 characters of 7 blanks and the number's text: "     5", "  4095", "   -12".
std::string number_field(int16_t v);

// A channel address off the bus (below 1 or above 32) becomes the channel
// number, in the table itself, before the channel is written.
void repair_address(ParTable& par, int c);

// The record of channel c from its name and the table's columns 1..34.
std::string record_text(std::string_view name, const ParTable& par, int c);
// A whole file line: quote, record, quote, CR LF.
std::string file_line(std::string_view record);

inline constexpr std::size_t kLineLength = kRecordLength + 2;  // the record between its quotes

// A file line read back. Fields are taken by position, so a line is taken
// only when it is exactly as long as a save writes it, and every number field
// holds one number (blanks around it allowed) that fits 16 bits; a line with
// any fault is not applied at all.
struct LoadedRecord {
  enum class Fault { none, wrong_length, no_quotes, no_number, out_of_range };
  Fault fault = Fault::none;
  int fault_column = 0;                            // the field of a number fault
  std::string name;                                // record positions 1..11, only shown
  std::array<int16_t, kFileColumns + 1> column{};  // column[1..34] as written in the file
};
LoadedRecord parse_line(std::string_view line);

// The answers that confirm a question: exactly j, J, y or Y.
bool confirmed(std::string_view answer);
// The file named by the answer: ".par" appended, "data.par" for an empty answer.
std::string par_file_name(std::string_view answer);

}  // namespace tempbus
