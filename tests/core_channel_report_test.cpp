// The channel report every face publishes: a value is reported only once it
// was measured, with its age, and its quality follows the channel and the line.
#include <gtest/gtest.h>

#include "link/channel_report.h"
#include "link/core.h"
#include "link/link.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/memory_port.h"
#include "tests/support/sim_attach.h"

namespace tempbus {
namespace {

struct ReportedBus {
  explicit ReportedBus(std::shared_ptr<SimBus> b) : bus(std::move(b)), pacer(platform) {
    auto memory = std::make_unique<MemoryPort>(platform);
    connect_sim_bus(*memory, bus);
    core.port = std::move(memory);
    core.pacer = &pacer;
    set_up_after_startup(core, StartupAnswers{Language::en, ComPort::com1, 8});
  }
  void run(double seconds) {
    run_core_until(core, [] { return false; }, seconds);
  }
  ChannelReport report(int ch) { return channel_report(core.st, core.link, core.settings, ch, platform.monotonic()); }

  std::shared_ptr<SimBus> bus;
  FakePlatform platform;
  ClockPacer pacer;
  Core core;
};

TEST(ChannelReport, NothingIsReportedBeforeItWasRead) {
  ReportedBus b(make_sim_bus(8));
  const ChannelReport r = b.report(1);
  EXPECT_EQ(r.quality, Quality::no_data);
  EXPECT_FALSE(r.has_values);
  EXPECT_FALSE(r.measured_x());
  EXPECT_FALSE(r.values_age);
  EXPECT_FALSE(r.available);
}

TEST(ChannelReport, QualityFollowsTheChannelAndItsAge) {
  auto bus = make_sim_bus(8);
  bus->set_fault(2, SimFault::Sensor);
  ReportedBus b(bus);
  b.run(60);

  const ChannelReport good = b.report(1);
  EXPECT_EQ(good.quality, Quality::good);
  ASSERT_TRUE(good.measured_x());
  EXPECT_EQ(*good.measured_x(), b.core.st.par(1, kColX));
  ASSERT_TRUE(good.values_age);
  EXPECT_LT(*good.values_age, kStaleAfter);
  EXPECT_TRUE(good.has_params);
  EXPECT_TRUE(good.available);
  EXPECT_EQ(good.unit, "°C");

  const ChannelReport failed = b.report(2);
  EXPECT_EQ(failed.quality, Quality::sensor_error);
  EXPECT_FALSE(failed.measured_x());  // the raw over-range figure is no measurement

  // Module 2 stops answering: its channels go stale and unavailable.
  for (int ch = 5; ch <= 8; ++ch) bus->set_fault(ch, SimFault::Absent);
  b.run(kStaleAfter + 15);
  const ChannelReport silent = b.report(6);
  EXPECT_EQ(silent.quality, Quality::stale);
  EXPECT_FALSE(silent.available);
  EXPECT_GE(*silent.values_age, kStaleAfter);
  EXPECT_EQ(b.report(1).quality, Quality::good);

  b.core.link.status = LinkStatus::lost;
  EXPECT_EQ(b.report(1).quality, Quality::line_lost);
  EXPECT_FALSE(b.report(1).available);
}

TEST(ChannelReport, SettingsGiveUnitAndScale) {
  ReportedBus b(make_sim_bus(4));
  b.core.settings[3] = ChannelSettings{0.1, "K", false};
  const ChannelReport r = b.report(3);
  EXPECT_EQ(r.unit, "K");
  EXPECT_DOUBLE_EQ(r.scaled(235), 23.5);
  EXPECT_FALSE(r.publish);
}

TEST(ChannelReport, AScaledValueHasTheDecimalsOfItsScale) {
  struct Case {
    int16_t raw;
    double scale, expected;
  } cases[] = {{215, 0.1, 21.5}, {3, 0.1, 0.3}, {-5, 0.5, -2.5}, {7, 2, 14}, {1, 0.001, 0.001}, {4095, 0.01, 40.95}};
  // Exactly the double that the decimal text reads back as, so JSON and the
  // plain topics print 0.3 and not 0.30000000000000004.
  for (const Case& c : cases) EXPECT_EQ(scaled_value(c.raw, c.scale), c.expected) << c.raw << " x " << c.scale;
}

}  // namespace
}  // namespace tempbus
