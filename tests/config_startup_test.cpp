// The console started with a configuration file: the answers it gives are
// not asked, a missing one still is, and its channel names are on the bus.
#include <gtest/gtest.h>

#include "gateway/face_registry.h"
#include "jobs/config_job.h"
#include "tests/support/scenario.h"

namespace tempbus {
namespace {

void answer_from(Scenario& s, std::string_view toml) {
  const ConfigRead read = read_config(toml, "console.toml", false);
  ASSERT_TRUE(read.ok()) << problems_text(read);
  CommandLine line;
  merge_config(line, read.config);
  give_startup_answers(line, s.program());
}

TEST(ConfigStartUp, EveryAnswerGivenReachesSelectJobWithNoKeyPressed) {
  Scenario s;
  answer_from(s, "[console]\nlanguage = \"en\"\nport = 2\nlast_channel = 6\n"
                 "[[channel]]\nnumber = 2\nname = \"oven 2\"\n");
  s.launch();
  s.run(1);
  EXPECT_EQ(s.text(22, 1, 42), "        DEMO - Programm  vx2600     V  1.2");  // the title as ever
  s.run(4.5);
  EXPECT_NE(s.row(9).find("S E L E C T  J O B"), std::string::npos) << s.row(9);
  EXPECT_EQ(s.st().language, Language::en);
  EXPECT_EQ(s.opened_port_number(), 2);
  EXPECT_EQ(s.st().last_chan, 8);  // rounded up to whole modules, as when typed
  EXPECT_EQ(s.st().chan_name[2], "  oven 2");
  EXPECT_EQ(s.st().chan_name[3], default_channel_name(3));
}

TEST(ConfigStartUp, AMissingAnswerIsStillAsked) {
  Scenario s;
  answer_from(s, "[console]\nlanguage = \"de\"\nlast_channel = 12\n");
  s.launch();
  s.run(5.2);
  // No language screen: the port question comes at once, in German.
  EXPECT_EQ(s.text(12, 1, 43), "   Schnittstellentyp :   com1   Eingabe '1'");
  EXPECT_EQ(s.opened_port_number(), 0);
  s.type("1");
  s.run(2.3);  // the channel count is not asked
  EXPECT_EQ(s.opened_port_number(), 1);
  EXPECT_EQ(s.st().last_chan, 12);
}

}  // namespace
}  // namespace tempbus
