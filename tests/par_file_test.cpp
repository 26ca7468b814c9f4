// The parameter file record: building a line from the table and reading one
// back by fixed positions.
#include <gtest/gtest.h>

#include "console/numbers.h"
#include "files/par_file.h"

namespace tempbus {
namespace {

std::string fields(std::string_view field, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += field;
  return s;
}

TEST(ParRecord, ChannelTenWithAddressZeroAndTheDefaultName) {
  State st;
  st.chan_name[10] = default_name(10);
  EXPECT_EQ(st.chan_name[10], " zone  A");
  st.par(10, kColAddress) = 0;
  repair_address(st.par, 10);
  EXPECT_EQ(st.par(10, kColAddress), 10);
  const std::string expected = "    zone  A" "    10" + fields("     0", 33);
  EXPECT_EQ(record_text(saved_name(st, 10), st.par, 10), expected);
  // An empty name is saved as the uncut default, which gives the same field.
  st.chan_name[10].clear();
  EXPECT_EQ(saved_name(st, 10), "  zone  A");
  EXPECT_EQ(record_text(saved_name(st, 10), st.par, 10), expected);
  EXPECT_EQ(file_line(expected), "\"" + expected + "\"\r\n");
  EXPECT_EQ(file_line(expected).size(), 219u);
}

TEST(ParRecord, NumberAndNameFields) {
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
  for (int col = 1; col <= 34; ++col) par(7, col) = static_cast<int16_t>(col % 2 ? -col * 100 : col * 1000);
  par(7, kColX) = 999;  // process values are not stored
  par(7, kColMark) = kMarkRead;
  for (std::string_view name : {"x", "\n\n\n\n\n\n\n\n", "\"quoted\"", "\xE1\x94\x81\x84"}) {
    std::string record = record_text(name, par, 7);
    ASSERT_EQ(record.size(), kRecordLength) << name;
    for (int col = 1; col <= 34; ++col)
      EXPECT_EQ(record.substr(6 * col + 5, 6), number_field(par(7, col))) << col;
    std::string line = file_line(record);
    EXPECT_EQ(line.find_first_of("\r\n"), 217u);
  }
}

TEST(ParRecord, ReadingALineBack) {
  ParTable par;
  for (int col = 1; col <= 34; ++col) par(3, col) = static_cast<int16_t>(col * 37 - 600);
  std::string record = record_text("\xE1\x94nchen", par, 3);
  LoadedRecord r = parse_line("\"" + record + "\"");
  ASSERT_EQ(r.fault, LoadedRecord::Fault::none);
  EXPECT_EQ(r.name, "    \xE1\x94nchen");  // bytes above 127 are kept as they are
  for (int col = 1; col <= 34; ++col) EXPECT_EQ(r.column[col], par(3, col)) << col;

  // A short line gives empty fields at its end, which read as 0; so does a
  // field holding no number. Fields take halves to the even neighbour.
  std::string shortened = "\"" + record.substr(0, 23) + "  xyz " + "   2.5" + "\"";
  r = parse_line(shortened);
  ASSERT_EQ(r.fault, LoadedRecord::Fault::none);
  EXPECT_EQ(r.column[1], par(3, 1));
  EXPECT_EQ(r.column[2], par(3, 2));
  EXPECT_EQ(r.column[3], 0);  // "  xyz " holds no number
  EXPECT_EQ(r.column[4], 2);  // "   2.5"
  for (int col = 5; col <= 34; ++col) EXPECT_EQ(r.column[col], 0) << col;

  EXPECT_EQ(parse_line("").fault, LoadedRecord::Fault::too_short);
  EXPECT_EQ(parse_line("\"").fault, LoadedRecord::Fault::too_short);
  EXPECT_EQ(parse_line("\"\"").fault, LoadedRecord::Fault::none);
  std::string big = record;
  big.replace(6 * 20 + 5, 6, "999999");
  EXPECT_EQ(parse_line("\"" + big + "\"").fault, LoadedRecord::Fault::out_of_range);
  big.replace(6 * 20 + 5, 6, "-32769");
  EXPECT_EQ(parse_line("\"" + big + "\"").fault, LoadedRecord::Fault::out_of_range);
}

TEST(ParRecord, AnswersAndFileNames) {
  for (std::string_view yes : {"j", "J", "y", "Y"}) EXPECT_TRUE(confirmed(yes)) << yes;
  for (std::string_view no : {"", "n", "ja", "yes", "jj", " y"}) EXPECT_FALSE(confirmed(no)) << no;
  EXPECT_EQ(par_file_name(""), "data.par");
  EXPECT_EQ(par_file_name("x"), "x.par");
  EXPECT_EQ(par_file_name("x.par"), "x.par.par");
  EXPECT_EQ(par_file_name("/mnt/usb/plant"), "/mnt/usb/plant.par");
}

}  // namespace
}  // namespace tempbus
