// show and diff on real files: the table of the golden plant file, bad files
// named by line and reason, and the differences of an edited copy (the JSON
// of show is in show_json_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/file_jobs_rig.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

TEST(ShowJob, TableShowsTheParameterViewsWordsInTheChosenLanguage) {
  const JobRun en = run({"show", golden_path()});
  ASSERT_EQ(en.status, 1) << en.err;
  std::istringstream lines(en.out);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(header.rfind("ch  name ", 0), 0u) << header;
  for (std::string_view code : {" address ", " W ", " L- ", " L+ ", " H0 ", " G8 ", " K9 ", "K2 word", "K7 bit 3"}) {
    EXPECT_NE(header.find(code), std::string::npos) << code;
  }
  // Channel 1: K2 216 is "control", K6 284 "ht/cool", K3 233 a special linearisation.
  EXPECT_EQ(first.rfind(" 1  Oven ", 0), 0u) << first;
  EXPECT_NE(first.find("  control  ht/cool  on       special  "), std::string::npos) << first;
  EXPECT_EQ(std::count(en.out.begin(), en.out.end(), '\n'), 33);

  const JobRun de = run({"show", golden_path()}, Language::de);
  EXPECT_NE(de.out.find("  Regler  "), std::string::npos);
  EXPECT_NE(de.out.find("spezlin"), std::string::npos);
}

TEST(ShowJob, ABadFileNamesTheLineAndTheReasonAndPrintsNothing) {
  TempDir dir;
  std::vector<std::string> lines = golden_lines();
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string reason;
  } cases[] = {
      {"ends.par", {lines[0], lines[1]}, "line 3: the file ends before this line"},
      {"wide.par", {lines[0], lines[1], with_field(lines[2], 34, "999999")},
       "line 3: number beyond 16 bits"},
      {"text.par", {lines[0], lines[1], with_field(lines[2], 5, "  12x4")}, "line 3: no number"},
      {"short.par", {lines[0], lines[1], "\"\r\n"}, "line 3: not 217 characters long"},
      {"quote.par", {lines[0], lines[1], " " + lines[2].substr(1)}, "line 3: quotes missing"},
  };
  for (auto& c : cases) {
    for (std::size_t i = c.lines.size(); i < 32 && c.name != "ends.par"; ++i) c.lines.push_back(lines[i]);
    write_lines(dir / c.name, c.lines);
    for (const char* job : {"show", "diff"}) {
      std::vector<std::string> args = {job, dir / c.name};
      if (std::string(job) == "diff") args.push_back(golden_path());
      const JobRun r = run(args);
      EXPECT_EQ(r.status, 2) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, "tempbus: " + dir / c.name + ": " + c.reason + "\n");
    }
  }
  const JobRun german = run({"show", dir / "wide.par"}, Language::de);
  EXPECT_EQ(german.err, "tempbus: " + dir / "wide.par" + ": Zeile 3: Zahl außerhalb 16 Bit\n");

  const JobRun missing = run({"show", dir / "none.par"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(dir / "none.par: "), std::string::npos) << missing.err;
  // A name the file layer's code page cannot hold must not open another file
  // whose name lacks the character.
  write_lines(dir / "plant.par", golden_lines());
  const JobRun euro = run({"show", dir / "plant€.par"});
  EXPECT_EQ(euro.status, 2);
  EXPECT_EQ(euro.out, "");
  EXPECT_EQ(euro.err, "tempbus: " + dir / "plant€.par: the name holds characters a parameter file name cannot have\n");
}

TEST(DiffJob, NamesExactlyTheEditedCodes) {
  TempDir dir;
  const JobRun same = run({"diff", golden_path("scan.par"), golden_path("scan.par")});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "");

  std::vector<std::string> lines = golden_lines("scan.par");
  lines[4] = with_field(lines[4], 34, "   350");      // W of channel 5
  lines[31] = with_field(lines[31], 32, "    -5");     // L- of channel 32
  lines[6].replace(1, kNameField, "      Kiln ");     // the name of channel 7
  lines[2] = with_field(lines[2], 1, "     9");       // the address of channel 3
  write_lines(dir / "edited.par", lines);
  const JobRun r = run({"diff", golden_path("scan.par"), dir / "edited.par"});
  EXPECT_EQ(r.status, 1) << r.err;
  // A value the wire cannot carry is still compared, and named.
  EXPECT_EQ(r.err, "tempbus: " + dir / "edited.par: line 32: L- -5 is beyond 0..4095\n");
  const std::vector<std::string> golden = golden_lines("scan.par");
  const std::string old_w = std::to_string(parse_line(golden[4].substr(0, 217)).column[34]);
  const std::string old_l = std::to_string(parse_line(golden[31].substr(0, 217)).column[32]);
  const std::string old_name = parse_line(golden[6].substr(0, 217)).name;
  EXPECT_EQ(r.out, "channel 3 address: 3 -> 9\n"
                   "channel 5 W: " + old_w + " -> 350\n" +
                       "channel 7 name: \"" + old_name.substr(old_name.find_first_not_of(' ')) + "\" -> \"Kiln\"\n" +
                       "channel 32 L-: " + old_l + " -> -5\n");
}

}  // namespace
}  // namespace tempbus
