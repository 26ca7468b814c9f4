// How a set's payload and topic levels are read and judged by the set
// service as MQTT's, beyond the cases the broker tests send: number forms,
// limits, rounding, the spelling of L+, the refusals in the bridge's words.
#include <gtest/gtest.h>

#include "documents/channel_documents.h"
#include "documents/documents.h"
#include "link/core.h"
#include "tests/bridge/bus_state.h"

namespace tempbus {
namespace {

// A core whose bus has `channels` channels, with MQTT's writes on.
struct SetCore {
  explicit SetCore(int channels) {
    set_up_bus(core.st, channels);
    core.sets.allow(SetOrigin::mqtt, true);
  }
  SetDecision take(std::string_view ch, std::string_view code, std::string_view payload) {
    return take_set(core, ch, code, payload);
  }
  Core core;
  State& st = core.st;
  ChannelSettingsTable& settings = core.settings;
};

TEST(SetDecisionTest, PayloadsAndLevels) {
  SetCore c8(8);
  State& st = c8.st;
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
    const SetDecision d = c8.take(c.channel, c.code, c.payload);
    const std::string what = c.channel + "/" + c.code + " '" + c.payload + "'";
    EXPECT_EQ(d.accepted, c.accepted) << what << ": " << d.reason;
    if (c.accepted) EXPECT_EQ(d.value, c.value_or_column) << what;
    else EXPECT_NE(d.reason.find(c.reason), std::string::npos) << what << ": " << d.reason;
  }
  EXPECT_EQ(c8.take("3", "L%2B", "900").column, kColLPlus);
  EXPECT_EQ(c8.take("3", "L%2B", "900").code, "L+");
  // Writes off: the switch is named.
  // Every refusal is counted once, whether the face or the service refused it.
  EXPECT_EQ(c8.core.sets.count(SetOrigin::mqtt, SetOutcome::refused), 21u);
  c8.core.sets.allow(SetOrigin::mqtt, false, "writes are off (the gateway runs without --mqtt-write)");
  EXPECT_EQ(c8.take("3", "W", "350").reason, "writes are off (the gateway runs without --mqtt-write)");
  EXPECT_EQ(c8.core.sets.count(SetOrigin::mqtt, SetOutcome::refused), 22u);
}

TEST(SetDecisionTest, AScaledChannelTakesValuesInItsPublishedUnit) {
  SetCore c4(4);
  State& st = c4.st;
  ChannelSettingsTable& settings = c4.settings;
  st.par(2, kColG4) = 10;
  settings[2].scale = 0.1;
  const SetDecision d = c4.take("2", "W", R"({"value": 35.2, "id": "job-17"})");
  EXPECT_TRUE(d.accepted) << d.reason;
  EXPECT_EQ(d.value, 352);
  EXPECT_EQ(d.id, "job-17");
  EXPECT_EQ(set_result(d.code, d.number, "verified", "", d.id)["id"], "job-17");
  // The limits named in the channel's figures too.
  EXPECT_EQ(c4.take("2", "W", "409.6").reason, "W must lie within 0 and 409.5");
  settings[2].publish = false;
  EXPECT_NE(c4.take("2", "W", "35").reason.find("unknown channel 2"), std::string::npos);
}

TEST(SetDecisionTest, LimitsAreTheParameterViewsOwn) {
  SetCore c4(4);
  State& st = c4.st;
  st.par(1, kColG4) = 10;
  // A narrower W line in the view's table narrows what a set may store.
  for (auto& row : st.page_rows)
    if (row.param_col == kColW) row = PageRow{kColW, 500, 1, 100};
  EXPECT_FALSE(c4.take("1", "W", "99").accepted);
  EXPECT_TRUE(c4.take("1", "W", "100").accepted);
  EXPECT_NE(c4.take("1", "W", "501").reason.find("within 100 and 500"), std::string::npos);
}

}  // namespace
}  // namespace tempbus
