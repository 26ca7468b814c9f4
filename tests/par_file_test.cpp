// The parameter file record: building a line from the table and reading one
// back by fixed positions.
#include <gtest/gtest.h>

#include "records/par_file.h"
#include "records/records.h"
#include "platform/numbers.h"

namespace tempbus {
namespace {

// Repeats one field text count times; with a count of 0 the result is empty. The expected record
// below uses it for its run of equal columns.
std::string fields(std::string_view field, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += field;
  return s;
}

// Follows channel 10 from its default name to the finished file line. The digit in the name is a
// single character, so channel 10 shows as A.
TEST(ParRecord, ChannelTenWithAddressZeroAndTheDefaultName) {
  State st;
  st.chan_name[10] = default_name(10);
  EXPECT_EQ(st.chan_name[10], " zone  A");
  st.par(10, kColAddress) = 0;
  // An address of 0 is replaced by the channel's own number, so the first column of the expected
  // record holds 10 and the other 33 hold 0.
  repair_address(st.par, 10);
  EXPECT_EQ(st.par(10, kColAddress), 10);
  const std::string expected = "    zone  A" "    10" + fields("     0", 33);
  EXPECT_EQ(record_text(saved_name(st, 10), st.par, 10), expected);
  // An empty name is saved as the uncut default, which gives the same field.
  st.chan_name[10].clear();
  // The uncut default has nine characters, one more than the stored name. Both are padded on the
  // left to eleven, so the two records are identical.
  EXPECT_EQ(saved_name(st, 10), "  zone  A");
  EXPECT_EQ(record_text(saved_name(st, 10), st.par, 10), expected);
  EXPECT_EQ(file_line(expected), "\"" + expected + "\"\r\n");
  // 11 name characters and 34 columns of 6 make 215; two quotes and the two line end characters
  // bring it to 219.
  EXPECT_EQ(file_line(expected).size(), 219u);
}

TEST(ParRecord, NumberAndNameFields) {
  // Numbers are right-aligned in six characters, which is just enough for -32768, the widest
  // 16-bit value.
  struct Case {
    int16_t value;
    std::string_view field;
  } cases[] = {{0, "     0"}, {5, "     5"}, {4095, "  4095"}, {-12, "   -12"}, {-32768, "-32768"}, {32767, " 32767"}};
  for (const auto& c : cases) EXPECT_EQ(number_field(c.value), c.field) << c.value;

  EXPECT_EQ(name_field("    Oven"), "       Oven");
  EXPECT_EQ(name_field("Hauptofen Zone 12"), "fen Zone 12");  // leading characters lost
  EXPECT_EQ(name_field(""), "           ");
  // A line end or any other control character in a name must not split the line.
  EXPECT_EQ(name_field("Ofen\r\nA\tB\x7f"), " Ofen  A B ");
}

TEST(ParRecord, EveryColumnAtItsPositionAndLineLengthWhateverTheName) {
  ParTable par;
  // Mixes signs and widths. Column 34 gets 34000, which does not fit 16 bits and wraps to -31536,
  // still six characters wide.
  for (int col = 1; col <= 34; ++col) par(7, col) = static_cast<int16_t>(col % 2 ? -col * 100 : col * 1000);
  par(7, kColX) = 999;  // process values are not stored
  par(7, kColMark) = kMarkRead;
  // Length is counted in bytes: a name of eight line feeds, one with quotes and one with bytes
  // above 127 must all leave the columns where they are.
  for (std::string_view name : {"x", "\n\n\n\n\n\n\n\n", "\"quoted\"", "\xE1\x94\x81\x84"}) {
    std::string record = record_text(name, par, 7);
    ASSERT_EQ(record.size(), kRecordLength) << name;
    for (int col = 1; col <= 34; ++col)
      EXPECT_EQ(record.substr(6 * col + 5, 6), number_field(par(7, col))) << col;
    std::string line = file_line(record);
    // The quotes sit at 0 and 216 around the 215 characters, so the first line end character must
    // be at 217.
    EXPECT_EQ(line.find_first_of("\r\n"), 217u);
  }
}

TEST(ParRecord, ReadingALineBack) {
  ParTable par;
  for (int col = 1; col <= 34; ++col) par(3, col) = static_cast<int16_t>(col * 37 - 600);
  std::string record = record_text("\xE1\x94nchen", par, 3);
  LoadedRecord r = parse_line("\"" + record + "\"");
  ASSERT_EQ(r.fault, LoadedRecord::Fault::none);
  // The padding stays in the name that is read back: four blanks and seven bytes fill the
  // eleven-character field.
  EXPECT_EQ(r.name, "    \xE1\x94nchen");  // bytes above 127 are kept as they are
  for (int col = 1; col <= 34; ++col) EXPECT_EQ(r.column[col], par(3, col)) << col;

  // A field may hold blanks around its number and a fraction, which takes
  // halves to the even neighbour.
  std::string spaced = record;
  // Column 4 starts at 6 * 4 + 5 = 29. The replacement is also six characters long, so the later
  // columns do not shift.
  spaced.replace(6 * 4 + 5, 6, " 2.5  ");
  r = parse_line("\"" + spaced + "\"");
  ASSERT_EQ(r.fault, LoadedRecord::Fault::none);
  EXPECT_EQ(r.column[4], 2);

  // Faults: the line is taken as a whole or not at all.
  auto with_field = [&](int col, std::string_view text) {
    // Works on a copy, so each case carries one fault only. The text must be six characters, or
    // the length fault would be reported instead.
    std::string changed = record;
    changed.replace(static_cast<std::size_t>(6 * col + 5), 6, text);
    return "\"" + changed + "\"";
  };
  // The column is 0 when the fault concerns the whole line. The two quote cases keep the full 217
  // characters, so they pass the length check first.
  struct Case {
    std::string line;
    LoadedRecord::Fault fault;
    int column;
  } cases[] = {
      {"", LoadedRecord::Fault::wrong_length, 0},
      {"\"\"", LoadedRecord::Fault::wrong_length, 0},
      {"\"" + record.substr(0, 214) + "\"", LoadedRecord::Fault::wrong_length, 0},  // 216 characters
      {"\"" + record + " \"", LoadedRecord::Fault::wrong_length, 0},
      {" " + record + "\"", LoadedRecord::Fault::no_quotes, 0},
      {"\"" + record + " ", LoadedRecord::Fault::no_quotes, 0},
      {with_field(20, "      "), LoadedRecord::Fault::no_number, 20},
      {with_field(3, "  xyz "), LoadedRecord::Fault::no_number, 3},
      {with_field(34, " 12 34"), LoadedRecord::Fault::no_number, 34},
      {with_field(20, "999999"), LoadedRecord::Fault::out_of_range, 20},
      {with_field(20, "-32769"), LoadedRecord::Fault::out_of_range, 20},
      {with_field(1, " 32768"), LoadedRecord::Fault::out_of_range, 1},
  };
  for (const Case& c : cases) {
    r = parse_line(c.line);
    EXPECT_EQ(r.fault, c.fault) << c.line;
    EXPECT_EQ(r.fault_column, c.column) << c.line;
  }
  // The lowest 16-bit value is still accepted, one above the -32769 refused in the cases.
  EXPECT_EQ(parse_line(with_field(20, "-32768")).fault, LoadedRecord::Fault::none);
}

TEST(ParRecord, OnlyWhatTheWireCarriesCanBeLoaded) {
  struct Case {
    int column;
    int16_t value;
    bool beyond;
  };
  const Case cases[] = {
      {kColW, 0, false},       {kColW, 4095, false},    {kColW, 4096, true}, {kColW, -1, true},
      {kColH0, 4096, true},    {kColK0, 63, false},     {kColK0, 64, true},  {kColUnnamed, 64, true},
      {kColK9, -1, true},      {kColAddress, 99, false},  // a load repairs the address
  };
  for (const Case& c : cases) {
    LoadedRecord r;
    r.column[c.column] = c.value;
    EXPECT_EQ(beyond_wire(r, c.column), c.beyond) << c.column << " " << c.value;
    const std::vector<WireFault> faults = beyond_wire(std::vector<LoadedRecord>{LoadedRecord{}, r});
    ASSERT_EQ(faults.size(), c.beyond ? 1u : 0u);
    if (c.beyond) EXPECT_EQ(faults[0].line, 2);
  }
}

TEST(ParRecord, AnswersAndFileNames) {
  for (std::string_view yes : {"j", "J", "y", "Y"}) EXPECT_TRUE(confirmed(yes)) << yes;
  // Only a single letter confirms; longer words and a leading blank count as no.
  for (std::string_view no : {"", "n", "ja", "yes", "jj", " y"}) EXPECT_FALSE(confirmed(no)) << no;
  EXPECT_EQ(par_file_name(""), "data.par");
  EXPECT_EQ(par_file_name("x"), "x.par");
  // The extension is appended even when the name already ends in it.
  EXPECT_EQ(par_file_name("x.par"), "x.par.par");
  EXPECT_EQ(par_file_name("/mnt/usb/plant"), "/mnt/usb/plant.par");
}

}  // namespace
}  // namespace tempbus
