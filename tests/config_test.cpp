// The configuration file: a good file read whole, each mistake named with its
// line and column, the password rule, and the channel names and settings as
// the core gets them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "modbus/modbus_face.h"
#include "metrics/metrics_face.h"
#include "gateway/face_registry.h"
#include "bridge/mqtt_face.h"
#include "config/config.h"
#include "config/toml_depth.h"
#include "jobs/config_job.h"
#include "platform/cp437.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

// Two tests share this text. Its 14 channels take up four modules of four, so channel 16 is still
// in range. It holds no password, so it can be read with the owner-only argument false.
constexpr std::string_view kGood = R"([line]
device  = "/dev/ttyUSB0"
device2 = "tcp:10.0.0.5:4001"
echo = false
rs485 = true
cts = false

[bus]
channels = 14

[console]
language = "de"
port = 2
last_channel = 12

[mqtt]
url = "mqtts://broker.plant.example"
ca = "/etc/tempbus/ca.pem"
auth = "/etc/tempbus/hall1.auth"
id = "hall1"
discovery = true
write = false
qos = 1

[modbus]
listen = "0.0.0.0:1502"
unit = 7
write = true

[metrics]
listen = 9470

[poll]
pace = "line"
reply_timeout = 0.3
gap_ms = 0
param_every = 5

[[channel]]
number = 3
name = "oven 3"
scale = 0.1
unit = "°C"
publish = true

[[channel]]
number = 16
name = "Kühlung"
scale = 2
publish = false
)";

// The values mostly differ from the defaults seen further down, such as port 9470 against 9469, so
// a key that was skipped would show as a wrong value.
TEST(Config, AGoodFileIsReadWhole) {
  const ConfigRead r = read_config(kGood, "hall1.toml", false);
  ASSERT_TRUE(r.ok()) << problems_text(r);
  const Config& c = r.config;
  EXPECT_EQ(c.line.device, "/dev/ttyUSB0");
  EXPECT_EQ(c.line.device2, "tcp:10.0.0.5:4001");
  EXPECT_EQ(c.line.echo, false);
  EXPECT_EQ(c.line.rs485, true);
  EXPECT_EQ(c.line.cts, false);
  // The count is kept as written, 14. The rounding up to 16 shows only in the range allowed for
  // channel numbers, which is why channel 16 passes below.
  EXPECT_EQ(c.bus.channels, 14);
  EXPECT_EQ(c.console.language, Language::de);
  EXPECT_EQ(c.console.port, 2);
  EXPECT_EQ(c.console.last_channel, 12);
  EXPECT_EQ(mqtt_section(c.faces)->url, "mqtts://broker.plant.example");
  EXPECT_EQ(mqtt_section(c.faces)->auth, "/etc/tempbus/hall1.auth");
  EXPECT_EQ(mqtt_section(c.faces)->id, "hall1");
  EXPECT_EQ(mqtt_section(c.faces)->discovery, true);
  EXPECT_EQ(mqtt_section(c.faces)->write, false);
  EXPECT_EQ(mqtt_section(c.faces)->qos, 1);
  // Both accessors test false when the file lacks their section, as the empty text below shows, so
  // this has to stop the test before the results are dereferenced.
  ASSERT_TRUE(modbus_options(c.faces) && metrics_options(c.faces));
  EXPECT_EQ(modbus_options(c.faces)->listen.text(), "0.0.0.0:1502");
  EXPECT_EQ(modbus_options(c.faces)->unit, 7);
  EXPECT_TRUE(modbus_options(c.faces)->write);
  EXPECT_EQ(metrics_options(c.faces)->listen.text(), "127.0.0.1:9470");  // a port alone: this machine only
  EXPECT_EQ(c.poll.pace, Pace::line);
  EXPECT_EQ(c.poll.reply_timeout, 0.3);
  EXPECT_EQ(c.poll.gap_ms, 0);
  EXPECT_EQ(c.poll.param_every, 5);
  // The list must have its two entries before it is indexed. They stand in the order of the file,
  // not at an index equal to the channel number.
  ASSERT_EQ(c.channels.size(), 2u);
  EXPECT_EQ(c.channels[0].number, 3);
  EXPECT_EQ(c.channels[0].name, "oven 3");
  EXPECT_DOUBLE_EQ(c.channels[0].settings.scale, 0.1);
  EXPECT_EQ(c.channels[0].settings.unit, "°C");
  EXPECT_TRUE(c.channels[0].settings.publish);
  EXPECT_EQ(c.channels[1].number, 16);  // within the bus's whole modules: 1..16
  EXPECT_DOUBLE_EQ(c.channels[1].settings.scale, 2.0);  // a whole number is a scale too
  EXPECT_FALSE(c.channels[1].settings.publish);

  // Nothing at all is a good file: every setting comes from elsewhere.
  const ConfigRead empty = read_config("", "empty.toml", false);
  EXPECT_TRUE(empty.ok());
  EXPECT_FALSE(empty.config.line.device);
  EXPECT_TRUE(empty.config.channels.empty());
  // The two are joined by "or" inside a negative check, so either face turning up on its own fails
  // it.
  EXPECT_FALSE(modbus_options(empty.config.faces) || metrics_options(empty.config.faces));

  // A face's section alone starts it, on the defaults of its options.
  const ConfigRead bare = read_config("[modbus]\n[metrics]\n", "bare.toml", false);
  ASSERT_TRUE(bare.ok() && modbus_options(bare.config.faces) && metrics_options(bare.config.faces)) << problems_text(bare);
  // The comparison is with a freshly built ModbusOptions, so a change of its defaults needs no
  // edit here. The metrics address on the next line is written out and would need one.
  EXPECT_EQ(*modbus_options(bare.config.faces), ModbusOptions{});
  EXPECT_EQ(metrics_options(bare.config.faces)->listen.text(), "127.0.0.1:9469");
}

// Each text holds a single mistake and must give a single problem. A follow-on complaint about the
// same mistake, or one about a setting that is merely absent, fails the case.
TEST(Config, EachMistakeIsNamedWithItsLineAndColumn) {
  struct Case {
    std::string text;
    // Both count from 1. In "channels = 33" the name fills columns 1 to 8 and the value begins at
    // column 12, which is the place reported.
    int line, column;
    std::string message;  // a part of it
  };
  // The column tells what is at fault: a bad value is marked where the value begins, an unknown
  // key at its first letter, and an unknown section at its name after the bracket, so column 2 for
  // [lines]. A channel without a number is marked at its header.
  const Case cases[] = {
      {"[line]\necho = \"yes\"\n", 2, 8, "line.echo must be true or false"},
      {"[bus]\nchannels = \"32\"\n", 2, 12, "bus.channels must be a whole number"},
      {"[bus]\nchannels = 33\n", 2, 12, "bus.channels must be 1..32, not 33"},
      {"[line]\ndevise = \"/dev/ttyS0\"\n", 2, 1, "unknown key line.devise"},
      {"[lines]\ndevice = \"/dev/ttyS0\"\n", 1, 2, "unknown section [lines]"},
      {"verbose = true\n", 1, 1, "unknown key verbose"},
      {"[line]\ndevice = \"tcp:host\"\n", 2, 10, "line.device: "},
      {"[console]\nlanguage = \"fr\"\n", 2, 12, "must be \"de\" or \"en\""},
      {"[console]\nport = 3\n", 2, 8, "console.port must be 1..2"},
      {"[mqtt]\nurl = \"http://broker\"\n", 2, 7, "mqtt.url: broker URL must start with mqtt://"},
      {"[mqtt]\nid = \"hall/1\"\n", 2, 6, "must not contain /"},
      {"[mqtt]\nqos = 3\n", 2, 7, "mqtt.qos must be 0..2"},
      {"[mqtt]\ndeadband = -0.5\n", 2, 12, "mqtt.deadband: must be 0 or more"},
      {"[modbus]\nlisten = \"70000\"\n", 2, 10, "modbus.listen: 70000: the port must be 1..65535"},
      {"[modbus]\nlisten = \"host:\"\n", 2, 10, "modbus.listen: host:: no port"},
      {"[modbus]\nunit = 0\n", 2, 8, "modbus.unit must be 1..255, not 0"},
      {"[modbus]\nunit = 256\n", 2, 8, "modbus.unit must be 1..255, not 256"},
      {"[modbus]\nwrite = 1\n", 2, 9, "modbus.write must be true or false"},
      {"[modbus]\nport = 502\n", 2, 1, "unknown key modbus.port"},
      {"[metrics]\nlisten = 0\n", 2, 10, "metrics.listen: 0: the port must be 1..65535"},
      {"[metrics]\nlisten = [9469]\n", 2, 10, "metrics.listen must be \"[ADDR:]PORT\" or a port number"},
      {"[metrics]\nunit = 1\n", 2, 1, "unknown key metrics.unit"},
      {"modbus = 502\n", 1, 10, "[modbus] must be a table"},
      {"[poll]\npace = \"fast\"\n", 2, 8, "poll.pace: must be \"tick\" or \"line\", not \"fast\""},
      {"[poll]\npace = 1\n", 2, 8, "poll.pace must be a string"},
      {"[poll]\nreply_timeout = 0\n", 2, 17, "poll.reply_timeout: must be more than 0 and at most 60 seconds"},
      {"[poll]\nreply_timeout = 60.5\n", 2, 17, "poll.reply_timeout: must be more than 0 and at most 60"},
      {"[poll]\nreply_timeout = nan\n", 2, 17, "poll.reply_timeout: must be more than 0"},
      {"[poll]\nreply_timeout = \"1\"\n", 2, 17, "poll.reply_timeout must be a number"},
      {"[poll]\ngap_ms = -1\n", 2, 10, "poll.gap_ms must be 0..10000, not -1"},
      {"[poll]\ngap_ms = 2.5\n", 2, 10, "poll.gap_ms must be a whole number"},
      {"[poll]\nparam_every = 0\n", 2, 15, "poll.param_every must be 1..1000, not 0"},
      {"[poll]\ngap = 20\n", 2, 1, "unknown key poll.gap"},
      {"[[channel]]\nnumber = 33\n", 2, 10, "channel.number must be 1..32, not 33"},
      {"[[channel]]\nnumber = 0\n", 2, 10, "channel.number must be 1..32, not 0"},
      {"[[channel]]\nname = \"oven\"\n", 1, 1, "[[channel]] needs number"},
      {"[[channel]]\nnumber = 4\n[[channel]]\nnumber = 4\n", 4, 10, "channel 4 is configured twice"},
      {"[[channel]]\nnumber = 3\nname = \"oven €\"\n", 3, 8, "\"€\" cannot be written to a parameter file"},
      {"[[channel]]\nnumber = 3\nname = \"oven\\\"3\"\n", 3, 8, "must not hold a \""},
      {"[[channel]]\nnumber = 3\nname = \"furnace 12\"\n", 3, 8, "longer than 8 characters"},
      {"[[channel]]\nnumber = 3\nscale = 0\n", 3, 9, "channel.scale: must be 1e-06..1e+06 or -1e+06..-1e-06, not 0"},
      {"[[channel]]\nnumber = 3\nscale = 1e308\n", 3, 9, "channel.scale: must be 1e-06..1e+06 or -1e+06..-1e-06, not 1e+308"},
      {"[[channel]]\nnumber = 3\nscale = -1e-320\n", 3, 9, "not -1e-320"},
      {"[[channel]]\nnumber = 3\nscale = 1000001\n", 3, 9, "not 1000001"},
      {"[[channel]]\nnumber = 3\nscale = -inf\n", 3, 9, "not -inf"},
      {"[[channel]]\nnumber = 3\nscale = nan\n", 3, 9, "not nan"},
      {"[bus]\nchannels = 8\n[[channel]]\nnumber = 9\n", 4, 10,
       "channel.number: channel 9 is beyond the bus: [bus] channels = 8 polls channels 1..8"},
      // The bus polls whole modules; [bus] counts wherever it stands.
      {"[[channel]]\nnumber = 9\n[bus]\nchannels = 6\n", 2, 10,
       "channel 9 is beyond the bus: [bus] channels = 6 polls channels 1..8 (whole modules of four)"},
      {"[[channel]]\nnumber = 3\nscale = \"0.1\"\n", 3, 9, "channel.scale must be a number"},
      {"[[channel]]\nnumber = 3\ncolour = \"red\"\n", 3, 1, "unknown key channel.colour"},
      {"[channel]\nnumber = 3\n", 1, 1, "[[channel]] must be a list of tables"},
      {"[line\ndevice = 1\n", 1, 6, ""},  // not TOML: the parser's own account
  };
  for (const Case& c : cases) {
    const ConfigRead r = read_config(c.text, "bad.toml", false);
    // This must be an ASSERT, since the next line takes the first problem and an empty list has
    // none.
    ASSERT_EQ(r.problems.size(), 1u) << c.text << problems_text(r);
    const ConfigProblem& p = r.problems[0];
    EXPECT_EQ(p.line, c.line) << c.text << problems_text(r);
    EXPECT_EQ(p.column, c.column) << c.text << problems_text(r);
    // Only a part of the message is looked for. The empty text of the last case is found in any
    // message, so that case checks the place alone and does not depend on the library's wording.
    EXPECT_NE(p.message.find(c.message), std::string::npos) << c.text << problems_text(r);
  }

  // Every mistake of a file is named, in the order of the file.
  const ConfigRead r = read_config("[bus]\nchannels = 40\n[line]\nrs485 = 1\ncolour = 2\n", "bad.toml", false);
  // The whole output is compared, so this also fixes the form file:line:column: message, with a
  // line end after each problem. Reading goes on after a mistake: the bad count in [bus] does not
  // hide the two in [line].
  EXPECT_EQ(problems_text(r),
            "bad.toml:2:12: bus.channels must be 1..32, not 40\n"
            "bad.toml:4:9: line.rs485 must be true or false\n"
            "bad.toml:5:1: unknown key line.colour\n");
}

// A face joins the file by its descriptor alone: its section is read with
// the same getters and guesses as the bus's own, in the order of the list it
// is given, and a file that names a face the list does not hold is refused.
TEST(Config, AFaceJoinsTheFileByItsDescriptorAlone) {
  // A made-up face with one setting that has a default and one that may stay unset. It is local to
  // this test and reaches read_config only through the list passed in.
  struct Relay {
    ListenAddress listen{"127.0.0.1", 7000};
    std::optional<int> depth;
  };
  // Only the name and the section reader are filled in after this, so reading a file has to manage
  // with these two.
  FaceDescriptor relay{};
  relay.name = "relay";
  // The settings are built inside the std::any first, and the getters then write through the
  // reference. A Relay filled as a local variable would be lost unless it was stored afterwards.
  relay.read_section = [](SectionReader& r, std::any& into) {
    Relay& m = into.emplace<Relay>();
    r.listen("listen", m.listen);
    r.whole("depth", m.depth, 1, 9);
  };
  const FaceDescriptor* const with_relay[] = {&relay};

  const ConfigRead good = read_config("[relay]\nlisten = 7001\ndepth = 3\n", "f.toml", false, with_relay);
  ASSERT_TRUE(good.ok()) << problems_text(good);
  // The type asked for must be the very type that was emplaced, because std::any hands back only
  // the exact type it holds.
  const Relay* read = face_settings<Relay>(good.config.faces, "relay");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->listen.text(), "127.0.0.1:7001");
  EXPECT_EQ(read->depth, 3);

  // The section reader asks for listen before depth, yet the misspelt depth is reported first:
  // problems come out by their place in the file, not in the order of the getters. The guesses
  // draw on the face's own keys and on the name in its descriptor.
  EXPECT_EQ(problems_text(read_config("[relay]\ndepht = 3\nlisten = 0\n[rely]\n", "f.toml", false, with_relay)),
            "f.toml:2:1: unknown key relay.depht (did you mean relay.depth?)\n"
            "f.toml:3:10: relay.listen: 0: the port must be 1..65535 (give [ADDR:]PORT)\n"
            "f.toml:4:2: unknown section [rely] (did you mean [relay]?)\n");
  // Without it in the list, neither it nor the registry's faces are known.
  EXPECT_EQ(problems_text(read_config("[relay]\n[modbus]\n", "f.toml", false, {})),
            "f.toml:1:2: unknown section [relay]\n"
            "f.toml:2:2: unknown section [modbus]\n");
}

// Messages are compared whole here, so a guess that is missing, wrong or not wanted fails the
// case. The table above looks for parts only and would let an extra guess pass.
TEST(Config, AnUnknownKeyNamesTheNearestKnownOne) {
  struct Case {
    std::string text;
    std::string message;  // the whole of it
  };
  // "device3" is one edit away from both device and device2, and device is the answer expected.
  // The values after unknown keys are not checked: "devise = 1" gives no second problem, though a
  // device is a string.
  const Case cases[] = {
      {"[line]\ndevise = 1\n", "unknown key line.devise (did you mean line.device?)"},
      {"[line]\ndevice3 = 1\n", "unknown key line.device3 (did you mean line.device?)"},
      {"[poll]\ngap = 20\n", "unknown key poll.gap (did you mean poll.gap_ms?)"},
      {"[poll]\nreply_timout = 1\n", "unknown key poll.reply_timout (did you mean poll.reply_timeout?)"},
      {"[mqtt]\nqso = 1\n", "unknown key mqtt.qso (did you mean mqtt.qos?)"},
      {"[[channel]]\nnumber = 1\nnmae = \"x\"\n", "unknown key channel.nmae (did you mean channel.name?)"},
      {"[lines]\n", "unknown section [lines] (did you mean [line]?)"},
      {"[[chanel]]\n", "unknown section [chanel] (did you mean [channel]?)"},
      // Nothing near enough: no guess.
      {"[modbus]\nport = 502\n", "unknown key modbus.port"},
      {"[mqtt]\nxy = 1\n", "unknown key mqtt.xy"},
      {"[[channel]]\nnumber = 1\ncolour = 2\n", "unknown key channel.colour"},
      {"verbose = true\n", "unknown key verbose"},
  };
  for (const Case& c : cases) {
    const ConfigRead r = read_config(c.text, "bad.toml", false);
    ASSERT_EQ(r.problems.size(), 1u) << c.text << problems_text(r);
    EXPECT_EQ(r.problems[0].message, c.message) << c.text;
  }
}

// A text of keys nested thousands deep overflows the TOML library's stack;
// it is refused, with its place, before the library sees it.
TEST(Config, ADeepOrLargeFileIsRefusedBeforeItIsParsed) {
  // Builds "a.a.a" with the given number of parts. Part n stands at column 2n - 1, so part 33 is
  // at column 65; the columns expected below are worked out from this.
  const auto deep = [](int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; ++i) key += ".a";
    return key;
  };
  // The limit is written out in this text and built into the cases below, so changing
  // kConfigMaxDepth means working out their part counts and columns again.
  const std::string too_deep = "nested more than 32 levels deep";
  // A key of 40,000 parts, 80 KB.
  const ConfigRead dotted = read_config("[line]\n" + deep(40000) + " = 1\n", "deep.toml", false);
  // [line] is the first level, so the key's 32nd part is level 33, at column 2 * 32 - 1 = 63. At
  // about 80 KB the text is far below the size limit, so it is the depth that refuses it.
  EXPECT_EQ(problems_text(dotted), "deep.toml:2:63: " + too_deep +
                                       "; each part of a dotted name and each array is one level\n");

  struct Case {
    std::string text;
    int line, column;
  };
  // The place is where level 33 begins. With 20 parts in the header, the 13th part of the key is
  // the one too many, at column 25. In "x = [[[..." x is level 1, so the 32nd bracket is too deep,
  // at column 4 + 32 = 36. An inline table's brace adds no level itself, only the names in it do.
  // The last case shows that lines are still counted inside a multi-line string.
  const Case refused[] = {
      {deep(33) + " = 1\n", 1, 65},
      {"[" + deep(33) + "]\n", 1, 66},
      {"[[" + deep(32) + "]]\n", 1, 65},  // the array of tables is a level
      {"[" + deep(20) + "]\n" + deep(13) + " = 1\n", 2, 25},
      {"x = " + std::string(40, '[') + "\n", 1, 36},
      {"x = [[{ a = [{ b." + deep(28) + " = 1 }] }]]\n", 1, 70},
      {"s = \"\"\"\n[[[\n\"\"\"\n" + deep(33) + " = 1\n", 4, 65},
  };
  for (const Case& c : refused) {
    const ConfigRead r = read_config(c.text, "deep.toml", false);
    // A refusal for depth stands alone: the unknown names in these texts are not reported as well.
    ASSERT_EQ(r.problems.size(), 1u) << c.text;
    EXPECT_EQ(r.problems[0].line, c.line) << c.text;
    EXPECT_EQ(r.problems[0].column, c.column) << c.text;
    EXPECT_NE(r.problems[0].message.find(too_deep), std::string::npos) << c.text;
  }

  // What only looks deep is not: dots and brackets in strings, comments,
  // numbers and dates, a quoted part; and 32 levels are allowed.
  const std::string dots(200, '.');
  // A hundred of each is well past the limit, so counting even one such run by mistake would
  // refuse the text.
  const std::string brackets = std::string(100, '[') + std::string(100, '{');
  // Many of these end with a key of exactly 32 parts. It passes only if the scan has left the
  // string, comment or array before it and is back at level zero; one level left over would make
  // it 33. Five quotes in a row close a multi-line string whose last two characters are quotes,
  // while an escaped quote followed by two more does not close it.
  const std::string valid[] = {
      deep(32) + " = 1\n",
      "[" + deep(31) + "]\nb = 1\n",
      "[[" + deep(30) + "]]\nb = 1\n",
      "x = \"" + dots + brackets + "\\\"\"\ny = '" + brackets + "'\n",
      "\"" + dots + "\".'" + dots + "' = 1\n",
      "x = \"\"\"\n" + brackets + "\\\"\"\"" + brackets + "\n\"\"\"\"\"\n" + deep(32) + " = 1\n",
      "x = '''" + brackets + "\n''''' # " + brackets + "\n" + deep(32) + " = 2\n",
      "# " + brackets + dots + "\n" + deep(32) + " = 1 # " + brackets + "\n",
      "x = [1.5, -2.5e3, 1979-05-27T07:32:00.999Z, 1979-05-27 07:32:00.5, 07:32:00.25, inf]\n" + deep(32) + " = 1\n",
      "x = [ # " + brackets + "\n  \"" + brackets + "\",\n  { a.b = 1 },\n]\n" + deep(32) + " = 1\n",
      "x = {}\ny = []\nz = [[], [{}], {}]\n" + deep(32) + " = 1\n",
  };
  for (const std::string& text : valid) {
    // The library has to accept each text first, which proves that it is valid TOML and that a
    // refusal by the scan would be a false alarm.
    EXPECT_NO_THROW(toml::parse(text)) << text;
    // The scan is called directly because read_config would report x, y and a as unknown keys,
    // whatever their depth.
    EXPECT_FALSE(nesting_problem(text, kConfigMaxDepth)) << text;
  }

  // A text beyond 1 MiB is refused by its size; up to it, it is read.
  const std::string comment = "#" + std::string(kConfigMaxBytes - 2, 'x') + "\n";
  // The mark, the filler and the line end add up to exactly kConfigMaxBytes, the largest size
  // allowed. One more line end below makes 1048577. A comment holds no keys, so only the size can
  // cause a problem.
  EXPECT_TRUE(read_config(comment, "big.toml", false).ok());
  EXPECT_EQ(problems_text(read_config(comment + "\n", "big.toml", false)),
            "big.toml: is 1048577 bytes; a configuration file may be at most 1048576 bytes (1 MiB)\n");
  // A file is refused by its size before it is read.
  TempDir dir;
  const std::string path = dir / "huge.toml";
  std::ofstream(path) << "[bus]\n";
  // Stretches the small file to 100 * 1,048,576 = 104857600 bytes without writing them. The stream
  // above is a temporary, closed at the end of its statement, so the file exists by now and no
  // later flush touches it.
  ASSERT_EQ(::truncate(path.c_str(), 100 << 20), 0);
  EXPECT_EQ(problems_text(load_config(path)),
            path + ": is 104857600 bytes; a configuration file may be at most 1048576 bytes (1 MiB)\n");
}

TEST(Config, APasswordStandsOnlyInAFileTheOwnerAloneCanRead) {
  const std::string text = "[mqtt]\nurl = \"mqtt://broker\"\nuser = \"hall1\"\npassword = \"s3cret\"\n";
  // The third argument says whether the owner alone can read the file. The text is the same in
  // both calls, so the refusal below comes from that argument only.
  EXPECT_TRUE(read_config(text, "own.toml", true).ok());
  const ConfigRead open = read_config(text, "open.toml", false);
  ASSERT_EQ(open.problems.size(), 1u);
  EXPECT_EQ(open.problems[0].line, 4);
  EXPECT_NE(open.problems[0].message.find("chmod 600"), std::string::npos);
  // The message goes to a terminal or a log, so it must name the place of the password without
  // repeating its value.
  EXPECT_EQ(problems_text(open).find("s3cret"), std::string::npos);

  // Even in a file only its owner can read, a password needs a user beside it, and on the next
  // line it may not stand together with auth.
  EXPECT_FALSE(read_config("[mqtt]\npassword = \"x\"\n", "f.toml", true).ok());  // no user
  EXPECT_FALSE(read_config("[mqtt]\nuser = \"u\"\npassword = \"x\"\nauth = \"a\"\n", "f.toml", true).ok());

  // The mode of the file on disk decides.
  TempDir dir;
  const std::string path = dir / "hall1.toml";
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0644);
  // Mode 0644 lets the group and others read the file. Just the mode changes before the next load,
  // so load_config must take the owner-only answer from the file itself.
  EXPECT_FALSE(load_config(path).ok());
  ::chmod(path.c_str(), 0600);
  EXPECT_TRUE(load_config(path).ok()) << problems_text(load_config(path));

  const ConfigRead missing = load_config(dir / "none.toml");
  // A file that could not be read has no line or column, so the message follows the path directly.
  EXPECT_EQ(problems_text(missing), dir / "none.toml" + ": cannot be read: No such file or directory\n");
  EXPECT_EQ(problems_text(load_config(dir.path())), dir.path() + ": is not a regular file\n");
}

TEST(Config, NamesAndSettingsReachTheStateAndTheCore) {
  const ConfigRead r = read_config(kGood, "hall1.toml", false);
  ASSERT_TRUE(r.ok());
  State st;
  st.last_chan = 32;
  fill_text_tables(st);
  // This old name and the scale of 10 below are put in first to show that applying a file also
  // resets the channels it does not mention.
  st.chan_name[5] = "  old 5 ";  // named before, not by this file
  ChannelSettingsTable settings{};
  settings[7].scale = 10;
  apply_channels(r.config, st, settings);
  // Names are set to the right in eight characters: "oven 3" has six and gets two spaces.
  // "Kühlung" has seven and gets one, so the padding counts characters of the code page and not
  // UTF-8 bytes.
  EXPECT_EQ(st.chan_name[3], "  oven 3");
  EXPECT_EQ(cp437_to_utf8(st.chan_name[16]), " Kühlung");  // one byte of the code page for ü
  EXPECT_EQ(st.chan_name[5], default_channel_name(5));
  EXPECT_DOUBLE_EQ(settings[3].scale, 0.1);
  EXPECT_FALSE(settings[16].publish);
  EXPECT_DOUBLE_EQ(settings[7].scale, 1.0);
}

// Settings are taken in the order option, file, default. The test merges twice into the same
// CommandLine, so a value left behind by the first file would be caught.
TEST(Config, TheCommandLineOverridesTheFile) {
  TempDir dir;
  const std::string path = dir / "hall1.toml";
  // The text holds a password, so the mode is set to 0600 before the file is used; otherwise it
  // would be refused and nothing merged.
  std::ofstream(path) << "[line]\ndevice = \"/dev/ttyUSB3\"\ncts = false\n[bus]\nchannels = 8\n"
                         "[mqtt]\nurl = \"mqtt://broker\"\nuser = \"hall1\"\npassword = \"s3cret\"\nwrite = true\n";
  ::chmod(path.c_str(), 0600);
  std::ostringstream err;
  CommandLine line = parse_command_line({"serve", "--config", path, "--channels", "4", "--mqtt-id", "oven"}, Language::en);
  // The result tests false when all is well and is the exit code 2 on refusal, as the end of this
  // test shows.
  ASSERT_FALSE(use_config_file(line, err)) << err.str();
  EXPECT_EQ(line.com1, "/dev/ttyUSB3");
  // The sense turns round here: cts = false in the file becomes no_cts = true on the command line.
  EXPECT_TRUE(line.no_cts);
  EXPECT_EQ(line.channels, 4);
  EXPECT_EQ(mqtt_options(line.faces).url, "mqtt://broker");
  EXPECT_EQ(mqtt_options(line.faces).bus_id, "oven");
  EXPECT_TRUE(mqtt_options(line.faces).write);

  const std::string shown = effective_settings(line);
  // The settings are printed as TOML with the password masked. The check after it makes sure that
  // the real one appears nowhere else in the text.
  EXPECT_NE(shown.find("password = '***'"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("channels = 4"), std::string::npos) << shown;

  // Merged again after the file lost a key, the default stands, as at a fresh start.
  merge_config(line, read_config("[mqtt]\nurl = \"mqtt://broker\"\n", path, true).config);
  // The first file had set write to true, so false here proves that merging starts again from what
  // was typed. The channel count stays 4 because it came from an option.
  EXPECT_FALSE(mqtt_options(line.faces).write);
  EXPECT_EQ(line.com1, "/dev/ttyS0");
  EXPECT_EQ(line.channels, 4);

  // The pace of the poll cycle: the file's, each setting under its option,
  // and the defaults again once the file says nothing of it.
  std::ofstream(dir / "paced.toml") << "[poll]\npace = \"line\"\nreply_timeout = 0.25\ngap_ms = 50\nparam_every = 6\n";
  CommandLine paced =
      parse_command_line({"log", "--config", dir / "paced.toml", "--gap", "5", "--param-every", "2"}, Language::en);
  ASSERT_FALSE(use_config_file(paced, err)) << err.str();
  EXPECT_EQ(paced.pace.pace, Pace::line);
  EXPECT_EQ(paced.pace.reply_timeout, 0.25);
  // The option counts milliseconds and the setting seconds: 5 becomes 0.005, in place of the
  // file's 50. The comparison is exact, so the conversion must give the double nearest to 0.005.
  EXPECT_EQ(paced.pace.gap, 0.005);
  EXPECT_EQ(paced.pace.param_every, 2);
  const std::string poll = effective_settings(paced);
  // The keys come out in alphabetical order, not in the order of the file, and the gap is shown in
  // milliseconds again.
  EXPECT_NE(poll.find("[poll]\ngap_ms = 5\npace = 'line'\nparam_every = 2\nreply_timeout = 0.25\n"), std::string::npos)
      << poll;
  merge_config(paced, read_config("", dir / "paced.toml", false).config);
  EXPECT_EQ(paced.pace.pace, Pace::tick);
  EXPECT_EQ(paced.pace.reply_timeout, PaceSettings{}.reply_timeout);
  EXPECT_EQ(paced.pace.gap, 0.005);
  EXPECT_NE(effective_settings(paced).find("pace = 'tick'"), std::string::npos);

  // serve needs a broker, from the file or the command line.
  std::ofstream(dir / "bare.toml") << "[bus]\nchannels = 8\n";
  CommandLine bare = parse_command_line({"serve", "--config", dir / "bare.toml"}, Language::en);
  // A [bus] section alone gives serve nothing to serve. Whether it has enough to run can be judged
  // only after the file is merged, so the refusal comes from here.
  EXPECT_EQ(use_config_file(bare, err), 2);
  EXPECT_NE(err.str().find("serve needs --mqtt URL"), std::string::npos) << err.str();
}

TEST(Config, TheFacesComeFromTheFileUnderTheCommandLine) {
  TempDir dir;
  const std::string path = dir / "hall1.toml";
  std::ofstream(path) << "[modbus]\nlisten = 1502\nunit = 3\n[metrics]\nlisten = \"0.0.0.0:9470\"\n";
  std::ostringstream err;
  // serve needs no broker when the file starts a face; a lone --modbus-write
  // completes the file's server.
  CommandLine line = parse_command_line({"serve", "--config", path, "--modbus-write", "--metrics", "9999"}, Language::en);
  ASSERT_FALSE(use_config_file(line, err)) << err.str();
  ASSERT_TRUE(modbus_options(line.faces) && metrics_options(line.faces));
  EXPECT_EQ(modbus_options(line.faces)->listen.text(), "127.0.0.1:1502");
  EXPECT_EQ(modbus_options(line.faces)->unit, 3);
  EXPECT_TRUE(modbus_options(line.faces)->write);
  EXPECT_EQ(metrics_options(line.faces)->listen.text(), "127.0.0.1:9999");
  const std::string shown = effective_settings(line);
  EXPECT_NE(shown.find("[modbus]\nlisten = '127.0.0.1:1502'\nunit = 3\nwrite = true\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[metrics]\nlisten = '127.0.0.1:9999'\n"), std::string::npos) << shown;

  CommandLine moved = parse_command_line({"serve", "--config", path, "--modbus", "[::1]:2502"}, Language::en);
  ASSERT_FALSE(use_config_file(moved, err)) << err.str();
  EXPECT_EQ(modbus_options(moved.faces)->listen.text(), "[::1]:2502");
  // --modbus overrides listen and nothing else, so the unit still comes from the file.
  EXPECT_EQ(modbus_options(moved.faces)->unit, 3);
  EXPECT_FALSE(modbus_options(moved.faces)->write);
  EXPECT_EQ(metrics_options(moved.faces)->listen.text(), "0.0.0.0:9470");

  // Merged again after the file lost its sections, only what the command line
  // asked for runs, as at a fresh start.
  merge_config(moved, read_config("[bus]\nchannels = 8\n", path, false).config);
  ASSERT_TRUE(modbus_options(moved.faces));
  // The address is stored without brackets, which text() adds for IPv6. Comparing the whole struct
  // shows that the file's unit 3 has gone back to the default. The outer parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(*modbus_options(moved.faces), (ModbusOptions{ListenAddress{"::1", 2502}}));
  EXPECT_FALSE(metrics_options(moved.faces));

  // Without a face in the file the options' rules stand, and name the file.
  std::ofstream(dir / "bare.toml") << "[bus]\nchannels = 8\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case refused[] = {
      {{"serve", "--config", dir / "bare.toml", "--modbus-unit", "4"},
       "the --modbus-... options need --modbus [ADDR:]PORT or [modbus] in the configuration file"},
      {{"serve", "--config", dir / "bare.toml"},
       "serve needs --mqtt URL, --modbus [ADDR:]PORT, --metrics [ADDR:]PORT or --web [ADDR:]PORT (or [mqtt], [modbus], [metrics] or [web] in "
       "the configuration file)"},
  };
  for (const Case& c : refused) {
    // Each case gets its own stream, so a message left by the case before cannot satisfy the
    // check.
    std::ostringstream why;
    CommandLine l = parse_command_line(c.args, Language::en);
    EXPECT_EQ(use_config_file(l, why), 2);
    EXPECT_NE(why.str().find(c.message), std::string::npos) << why.str();
  }
}

}  // namespace
}  // namespace tempbus
