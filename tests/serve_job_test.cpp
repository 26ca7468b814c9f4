// The bridge's side of the command line: the bus id it defaults to, and its
// log lines beside the console.
#include <gtest/gtest.h>

#include <sstream>

#include "jobs/serve_job.h"
#include "bridge/mqtt_face.h"
#include "bridge/mqtt_options.h"
#include "gateway/face_registry.h"
#include "metrics/metrics_face.h"
#include "modbus/modbus_face.h"
#include "records/par_file.h"
#include "platform/cp437.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

// A reload asks each face of the registry what changed: what needs a restart
// is named in the registry's order, and only what a reload may change is
// taken into the running settings.
TEST(ServeJob, EachFaceSaysWhatAReloadMayChange) {
  FaceSettings running;
  mqtt_options(running).url = "mqtt://broker";
  running["modbus"] = ModbusOptions{};
  running["metrics"] = MetricsOptions{};
  FaceSettings next = running;
  MqttOptions& m = mqtt_options(next);
  m.discovery = m.write = true;
  m.deadband = 0.5;
  m.qos = 1;  // the broker's connection: at the next start
  ModbusOptions changed_modbus;
  changed_modbus.write = true;
  changed_modbus.float_order = FloatOrder::cdab;
  changed_modbus.unit = 2;  // answered as from the start
  next["modbus"] = changed_modbus;

  std::vector<std::string> changed;
  for (const FaceDescriptor* face : face_registry())
    if (face->needs_restart) face->needs_restart(running, next, "ttyS0", "ttyS0", changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"the broker", "the Modbus server"}));
  for (const FaceDescriptor* face : face_registry())
    if (face->reloaded) face->reloaded(running, next);
  const MqttOptions& bridge = mqtt_options(running);
  EXPECT_TRUE(bridge.discovery && bridge.write);
  EXPECT_EQ(bridge.deadband, 0.5);
  EXPECT_EQ(bridge.qos, 0);
  const ModbusOptions& modbus = *modbus_options(running);
  EXPECT_TRUE(modbus.write);
  EXPECT_EQ(modbus.float_order, FloatOrder::cdab);
  EXPECT_EQ(modbus.unit, 1);

  // The bus named anew by the device is the bridge's too; a face that stops
  // is named.
  changed.clear();
  next.erase(next.find("metrics"));
  for (const FaceDescriptor* face : face_registry())
    if (face->needs_restart) face->needs_restart(running, next, "ttyS0", "ttyUSB0", changed);
  EXPECT_EQ(changed, (std::vector<std::string>{"the broker", "the bus id", "the Modbus server", "the metrics endpoint"}));
}

// --names takes the names of a saved parameter file, as the table holds them;
// a line that is not a whole record names nothing.
TEST(ServeJob, NamesComeFromAParameterFile) {
  TempDir dir;
  ParTable par{};
  std::string text = file_line(record_text(std::string("Kühlung"_cp), par, 1)) + "\"torn\"\r\n" + file_line(record_text("Ofen 12345", par, 3));
  write_file(dir / "names.par", text);
  const ChannelNames names = names_from_file(dir / "names.par");
  EXPECT_EQ(names[1], " " + std::string("Kühlung"_cp));  // as the file holds it, in CP437
  EXPECT_FALSE(names[2]);
  EXPECT_EQ(names[3], "en 12345");  // the table's eight characters
  EXPECT_FALSE(names[4]);
  EXPECT_THROW(names_from_file(dir / "missing.par"), OperationError);
}

TEST(ServeJob, TheBusIdDefaultsToTheDevicesNameAsOnePlainTopicLevel) {
  struct Case {
    std::string device;
    bool demo;
    std::string id;
  } cases[] = {
      {"/dev/ttyUSB0", false, "ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_0001-if00-port0", false, "usb-FTDI_0001-if00-port0"},
      {"tcp:192.0.2.10:4001", false, "tcp-192.0.2.10-4001"},
      {"tcp:plc-hall1.plant.example:4001", false, "tcp-plc-hall1.plant.example-4001"},
      {"tcp:[fe80::1]:4001", false, "tcp-fe80--1-4001"},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", false, "pci-0000-00-14.0-usb-0-2-1.0-port0"},
      {"/dev/odd+name#1 x", false, "odd-name-1-x"},
      {"/dev/ttyS0", true, "demo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_bus_id(c.device, c.demo), c.id) << c.device;
    EXPECT_NO_THROW(check_bus_id(default_bus_id(c.device, c.demo))) << c.device;
  }
}

TEST(ServeJob, BesideTheConsoleTheLatestLinesWaitForItsEnd) {
  std::ostringstream err;
  ConsoleLog kept(err, true);
  const auto sink = kept.sink();
  for (std::size_t i = 1; i <= ConsoleLog::kKept + 2; ++i) sink("line " + std::to_string(i));
  EXPECT_EQ(err.str(), "");
  kept.flush();
  const std::string out = err.str();
  EXPECT_EQ(out.rfind("tempbus: 2 earlier lines of the bridge were not kept\nline 3\n", 0), 0u) << out.substr(0, 80);
  EXPECT_TRUE(out.ends_with("line " + std::to_string(ConsoleLog::kKept + 2) + "\n"));

  std::ostringstream direct;
  ConsoleLog passed(direct, false);
  passed.sink()("mqtt: connected");
  EXPECT_EQ(direct.str(), "mqtt: connected\n");
}

TEST(ServeJob, TheConsoleLogAsksForItsStreamOnlyWithALineToWrite) {
  std::ostringstream err;
  int asked = 0;
  const auto stream = [&]() -> std::ostream& {
    ++asked;
    return err;
  };
  for (const bool keep : {true, false}) {
    asked = 0;
    ConsoleLog log(stream, keep);
    log.flush();
    EXPECT_EQ(asked, 0) << keep;  // nothing written: no stream built
    log.sink()("mqtt: connected");
    log.flush();
    EXPECT_GT(asked, 0) << keep;
  }
  EXPECT_EQ(err.str(), "mqtt: connected\nmqtt: connected\n");
}

}  // namespace
}  // namespace tempbus
