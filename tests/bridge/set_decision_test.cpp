// How a set's payload and topic levels are read, beyond the cases the broker
// tests send: number forms, limits, rounding, the spelling of L+.
#include <gtest/gtest.h>

#include "bridge/channel_report.h"
#include "bridge/documents.h"
#include "tests/bridge/bus_state.h"

namespace tempbus {
namespace {

TEST(SetDecisionTest, PayloadsAndLevels) {
  State st;
  const ChannelSettingsTable settings{};
  set_up_bus(st, 8);
  st.par(3, kColG4) = 10;
  struct Case {
    std::string channel, code, payload;
    bool accepted;
    int value_or_column;  // the stored value, or 0
    std::string reason;
  };
  const Case cases[] = {
      {"3", "W", "350", true, 350, ""},
      {"3", "W", " 350\n", true, 350, ""},
      {"3", "W", "350.5", true, 350, ""},  // rounded like a typed entry, halves to even
      {"3", "W", "351.5", true, 352, ""},
      {"3", "W", "4095", true, 4095, ""},
      {"3", "W", "0", true, 0, ""},
      {"3", "L-", "20", true, 20, ""},
      {"3", "L%2B", "900", true, 900, ""},
      {"3", "L%2b", "900", true, 900, ""},
      {"3", "W", "-1", false, 0, "within 0 and 4095"},
      {"3", "W", "4095.6", false, 0, "within 0 and 4095"},
      {"3", "W", "1e9", false, 0, "within 0 and 4095"},
      {"3", "W", "", false, 0, "not a number"},
      {"3", "W", "350abc", false, 0, "not a number"},
      {"3", "W", "nan", false, 0, "not a number"},
      {"3", "W", "inf", false, 0, "not a number"},
      {"3", "W", "&H1F", false, 0, "not a number"},
      {"3", "w", "350", false, 0, "unknown code w"},
      {"3", "X", "350", false, 0, "unknown code X"},
      {"3", "G4", "5", false, 0, "unknown code G4"},
      {"0", "W", "350", false, 0, "unknown channel 0"},
      {"9", "W", "350", false, 0, "unknown channel 9 (the bus has channels 1 to 8)"},
      {"-3", "W", "350", false, 0, "unknown channel -3"},
      {"3x", "W", "350", false, 0, "unknown channel 3x"},
      {"4", "W", "350", false, 0, "channel 4 has no parameter set yet"},
      {"3", "W", R"({"value": 350, "id": "a"})", true, 350, ""},
      {"3", "W", R"({"value": 350})", true, 350, ""},
      {"3", "W", R"({"id": "a"})", false, 0, "not a number"},
      {"3", "W", R"({"value": "350"})", false, 0, "not a number"},
      {"3", "W", R"({"value": 350, "id": 7})", false, 0, "at most 64"},
      {"3", "W", R"({"value": 350, "id": ")" + std::string(65, 'i') + R"("})", false, 0, "at most 64"},
      {"3", "W", "{\"value\": 350", false, 0, "neither a number nor a JSON object"},
  };
  for (const Case& c : cases) {
    const SetDecision d = decide_set(st, settings, c.channel, c.code, c.payload, true);
    const std::string what = c.channel + "/" + c.code + " '" + c.payload + "'";
    EXPECT_EQ(d.accepted, c.accepted) << what << ": " << d.reason;
    if (c.accepted) EXPECT_EQ(d.value, c.value_or_column) << what;
    else EXPECT_NE(d.reason.find(c.reason), std::string::npos) << what << ": " << d.reason;
  }
  EXPECT_EQ(decide_set(st, settings, "3", "L%2B", "900", true).column, kColLPlus);
  EXPECT_EQ(decide_set(st, settings, "3", "L%2B", "900", true).code, "L+");
}

TEST(SetDecisionTest, AScaledChannelTakesValuesInItsPublishedUnit) {
  State st;
  ChannelSettingsTable settings{};
  set_up_bus(st, 4);
  st.par(2, kColG4) = 10;
  settings[2].scale = 0.1;
  const SetDecision d = decide_set(st, settings, "2", "W", R"({"value": 35.2, "id": "job-17"})", true);
  EXPECT_TRUE(d.accepted) << d.reason;
  EXPECT_EQ(d.value, 352);
  EXPECT_EQ(d.id, "job-17");
  EXPECT_EQ(set_result(d.code, d.number, "verified", "", d.id)["id"], "job-17");
  // The limits named in the channel's figures too.
  EXPECT_EQ(decide_set(st, settings, "2", "W", "409.6", true).reason, "W must lie within 0 and 409.5");
  settings[2].publish = false;
  EXPECT_NE(decide_set(st, settings, "2", "W", "35", true).reason.find("unknown channel 2"), std::string::npos);
}

TEST(SetDecisionTest, LimitsAreTheParameterViewsOwn) {
  State st;
  const ChannelSettingsTable settings{};
  set_up_bus(st, 4);
  st.par(1, kColG4) = 10;
  // A narrower W line in the view's table narrows what a set may store.
  for (auto& row : st.page_rows)
    if (row.param_col == kColW) row = PageRow{kColW, 500, 1, 100};
  EXPECT_FALSE(decide_set(st, settings, "1", "W", "99", true).accepted);
  EXPECT_TRUE(decide_set(st, settings, "1", "W", "100", true).accepted);
  EXPECT_NE(decide_set(st, settings, "1", "W", "501", true).reason.find("within 100 and 500"), std::string::npos);
}

}  // namespace
}  // namespace tempbus
