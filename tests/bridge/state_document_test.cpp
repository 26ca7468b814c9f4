// The state document the bridge publishes is written by hand, not through a
// JSON tree: its text must be the JSON library's, byte for byte, for every
// report, so that nothing a subscriber parses changes.
#include <gtest/gtest.h>

#include <cmath>

#include "documents/channel_documents.h"
#include "documents/documents.h"

namespace tempbus {
namespace {

std::string formatted(const ChannelReport& r, const ReadingTimes& t, const nlohmann::json& pending,
                      StateParts parts = {}) {
  std::string out = "left over from the last state";
  format_channel_state(out, r, t, pending.dump(), parts);
  return out;
}

TEST(StateDocumentTest, SameTextAsTheJsonLibrary) {
  ChannelReport base;
  base.channel = 7;
  base.name = "Ofen 3";
  base.unit = "°C";
  ChannelReport values = base;
  values.has_values = true;
  values.x = 235, values.y = -12, values.alarm_high = true, values.quality = Quality::good, values.available = true;
  ChannelReport both = values;
  both.has_params = true;
  both.w = 250, both.l_minus = -5, both.l_plus = 4095, both.scale = 0.1, both.mark = kMarkVerify;
  ChannelReport failed = both;
  failed.sensor_error = true, failed.quality = Quality::sensor_error, failed.scale = 0.25;
  ChannelReport odd = both;
  odd.name = "a \"quoted\" \\ name\t\n\x01\x1f\x7f ÄÖü €";
  odd.unit = "°F";
  odd.scale = 1.8, odd.x = -32768, odd.w = 32767, odd.mark = kMarkWrite;
  ChannelReport params_only = base;
  params_only.has_params = true, params_only.w = 3, params_only.scale = 0.001, params_only.mark = kMarkRead;
  ChannelReport tiny = params_only;
  tiny.scale = 0.00001, tiny.w = 1, tiny.l_plus = 7, tiny.l_minus = 12345;

  const ReadingTimes none;
  const ReadingTimes at{1'797'847'205.25, 1'797'847'100.9996};
  const nlohmann::json pending = {{"w", 25.5}, {"l_plus", 40}};
  for (const ChannelReport* r : {&base, &values, &both, &failed, &odd, &params_only, &tiny})
    for (const ReadingTimes* t : {&none, &at})
      for (const nlohmann::json& p : {nlohmann::json::object(), pending}) {
        nlohmann::json doc = channel_state(*r, *t, p);
        EXPECT_EQ(formatted(*r, *t, p), doc.dump()) << r->name;
        doc.erase("time");
        doc.erase("params_time");
        EXPECT_EQ(formatted(*r, *t, p, {.times = false}), doc.dump());
        doc.erase("x");
        doc["raw"].erase("x");
        EXPECT_EQ(formatted(*r, *t, p, {.times = false, .x = false}), doc.dump());
      }
}

// Every raw figure at the scales a channel is published with: the numbers'
// digits are where a hand-written formatter and the library could differ.
TEST(StateDocumentTest, EveryFigureAtEveryScale) {
  for (double scale : {1.0, 0.1, 0.01, 0.5, 0.25, 1.8, 0.001, 2.0, 0.3}) {
    int differ = 0;
    for (int raw = -32768; raw <= 32767 && differ < 5; ++raw) {
      std::string text;
      append_scaled_number(text, static_cast<int16_t>(raw), scale);
      const std::string want = scaled_number(static_cast<int16_t>(raw), scale).dump();
      if (text != want) {
        ++differ;
        ADD_FAILURE() << raw << " x " << scale << ": " << text << " instead of " << want;
      }
    }
  }
}

}  // namespace
}  // namespace tempbus
