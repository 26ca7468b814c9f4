// The command line of the console and the jobs: what is accepted, what each
// mistake says, and the help that lists what the parser takes.
#include <gtest/gtest.h>

#include <sstream>

#include "modbus/modbus_face.h"
#include "metrics/metrics_face.h"
#include "bridge/mqtt_face.h"
#include "jobs/command_line.h"
#include "busjobs/bus_jobs.h"
#include "jobs/jobs.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

CommandLine parse(std::vector<std::string> args) { return parse_command_line(args, Language::en); }

TEST(CommandLine, TheConsoleWithItsLineOptions) {
  const CommandLine d = parse({});
  EXPECT_EQ(d.job, Job::console);
  EXPECT_EQ(d.com1, "/dev/ttyS0");
  EXPECT_EQ(d.com2, "/dev/ttyS1");
  EXPECT_EQ(d.channels, 32);

  const CommandLine o = parse({"--com1", "tcp:[::1]:4000", "--com2=/dev/ttyUSB1", "--rs485", "--no-cts",
                               "--channels", "5", "--lang", "de", "--trace", "frames.log", "--mqtt",
                               "mqtts://broker:8883", "--mqtt-ca", "ca.pem", "--mqtt-id", "hall2", "--mqtt-write"});
  EXPECT_EQ(o.job, Job::console);
  EXPECT_EQ(o.com1, "tcp:[::1]:4000");
  EXPECT_EQ(o.com2, "/dev/ttyUSB1");
  EXPECT_TRUE(o.rs485);
  EXPECT_TRUE(o.no_cts);
  EXPECT_EQ(o.channels, 5);
  EXPECT_EQ(o.language, Language::de);
  EXPECT_EQ(o.trace_file, "frames.log");
  EXPECT_EQ(mqtt_options(o.faces).url, "mqtts://broker:8883");
  EXPECT_EQ(mqtt_options(o.faces).ca_file, "ca.pem");
  EXPECT_EQ(mqtt_options(o.faces).bus_id, "hall2");
  EXPECT_TRUE(mqtt_options(o.faces).write);
  EXPECT_FALSE(mqtt_options(o.faces).discovery);
}

// The gateway's servers: a port alone listens on this machine only.
TEST(CommandLine, ModbusAndMetricsServers) {
  const CommandLine o = parse({"serve", "--demo", "--modbus-unit", "3", "--modbus", "1502", "--modbus-write",
                               "--metrics", "0.0.0.0:9469"});
  ASSERT_TRUE(modbus_options(o.faces) && metrics_options(o.faces));
  EXPECT_EQ(modbus_options(o.faces)->listen.text(), "127.0.0.1:1502");
  EXPECT_EQ(modbus_options(o.faces)->unit, 3);
  EXPECT_TRUE(modbus_options(o.faces)->write);
  EXPECT_EQ(metrics_options(o.faces)->listen.text(), "0.0.0.0:9469");
  EXPECT_TRUE(mqtt_options(o.faces).url.empty());
  const CommandLine v6 = parse({"--modbus", "[::1]:502"});
  EXPECT_EQ(modbus_options(v6.faces)->listen.host, "::1");
  EXPECT_FALSE(modbus_options(v6.faces)->write);
  EXPECT_EQ(modbus_options(v6.faces)->unit, 1);
  EXPECT_FALSE(metrics_options(v6.faces));
}

TEST(CommandLine, JobsTheirFilesAndOptions) {
  const CommandLine scan = parse({"--demo", "scan", "-o", "nightly", "--channels=8"});
  EXPECT_EQ(scan.job, Job::scan);
  EXPECT_TRUE(scan.demo);
  EXPECT_EQ(scan.output, "nightly");
  EXPECT_EQ(scan.channels, 8);

  const CommandLine load = parse({"load", "plant.par", "--transmit", "--wait", "5"});
  EXPECT_EQ(load.job, Job::load);
  EXPECT_EQ(load.files, std::vector<std::string>{"plant.par"});
  EXPECT_TRUE(load.transmit);
  EXPECT_EQ(load.wait_seconds, 5);
  EXPECT_EQ(parse({"load", "plant.par"}).wait_seconds, 60);

  const CommandLine log = parse({"log", "--interval", "0.5", "--count", "2", "--output", "x.csv"});
  EXPECT_EQ(log.interval_seconds, 0.5);
  EXPECT_EQ(log.count, 2);
  EXPECT_EQ(log.output, "x.csv");
  EXPECT_EQ(parse({"log"}).interval_seconds, 10);
  EXPECT_EQ(parse({"log"}).count, 0);

  const CommandLine show = parse({"show", "--json", "a.par"});
  EXPECT_EQ(show.job, Job::show);
  EXPECT_TRUE(show.json);
  EXPECT_EQ(show.files, std::vector<std::string>{"a.par"});

  EXPECT_EQ(parse({"diff", "a.par", "b.par"}).files, (std::vector<std::string>{"a.par", "b.par"}));
  EXPECT_EQ(mqtt_options(parse({"serve", "--mqtt", "mqtt://localhost", "--mqtt-discovery"}).faces).discovery, true);

  const CommandLine paced = parse({"log", "--pace", "line", "--reply-timeout", "0.3", "--gap", "5", "--param-every=4"});
  EXPECT_EQ(paced.pace.pace, Pace::line);
  EXPECT_EQ(paced.pace.reply_timeout, 0.3);
  EXPECT_EQ(paced.pace.gap, 0.005);
  EXPECT_EQ(paced.pace.param_every, 4);
  const PaceSettings fixed = parse({"serve", "--mqtt", "mqtt://localhost"}).pace;
  EXPECT_EQ(fixed.pace, Pace::tick);
  EXPECT_EQ(fixed.gap, 0.020);
  EXPECT_EQ(parse({"--pace", "tick"}).pace.pace, Pace::tick);
}

TEST(CommandLine, MistakesSayWhatIsWrongAndWhichHelpTellsMore) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    Job help_of;
  } cases[] = {
      {{"--channels", "0"}, "--channels must be 1..32, not 0", Job::console},
      {{"scan", "--channels", "40"}, "--channels must be 1..32, not 40", Job::scan},
      {{"--channels", "3x"}, "--channels needs a whole number 1..32, not '3x'", Job::console},
      {{"--channels", "99999999999999999999999"}, "--channels must be 1..32, not 99999999999999999999999", Job::console},
      {{"log", "--interval", "0"}, "--interval must be more than 0 seconds, not 0", Job::log},
      {{"log", "--interval", "soon"}, "--interval needs a number of seconds, not 'soon'", Job::log},
      {{"log", "--count", "0"}, "--count must be 1..1000000000, not 0", Job::log},
      {{"load", "a.par", "--wait", "-1"}, "--wait must be more than 0 seconds, not -1", Job::load},
      {{"restore"}, "unknown job 'restore'", Job::console},
      {{"--demo", "restore"}, "unknown job 'restore'", Job::console},
      {{"--colour"}, "unknown option '--colour'", Job::console},
      {{"scan", "--colour=red"}, "unknown option '--colour'", Job::scan},
      {{"--json"}, "--json belongs to a job; see 'tempbus --help'", Job::console},
      {{"show", "a.par", "--transmit"}, "show takes no option --transmit", Job::show},
      {{"diff", "a.par", "--demo", "b.par"}, "diff takes no option --demo", Job::diff},
      {{"--com1"}, "--com1 needs DEVICE", Job::console},
      {{"--com1", "tcp:plant-gw"}, "--com1 tcp:plant-gw: no port; the form is tcp:HOST:PORT", Job::console},
      {{"scan", "--com2=tcp:gw:0"}, "--com2 tcp:gw:0: the port must be 1..65535", Job::scan},
      {{"--demo", "--com1", "/dev/ttyUSB0"},
       "--demo leads to the simulated bus; it cannot be given with --com1 or --com2", Job::console},
      {{"log", "--com2=/dev/ttyUSB0", "--demo"},
       "--demo leads to the simulated bus; it cannot be given with --com1 or --com2", Job::log},
      {{"--lang", "fr"}, "--lang must be de or en, not 'fr'", Job::console},
      {{"--pace", "fast"}, "--pace must be tick or line, not 'fast'", Job::console},
      {{"log", "--gap", "-1"}, "--gap needs a whole number 0..10000, not '-1'", Job::log},
      {{"log", "--param-every", "0"}, "--param-every must be 1..1000, not 0", Job::log},
      {{"scan", "--pace", "line"}, "scan takes no option --pace", Job::scan},
      {{"--rs485=yes"}, "--rs485 takes no value", Job::console},
      {{"load"}, "load needs FILE", Job::load},
      {{"diff", "a.par"}, "diff needs A B", Job::diff},
      {{"show", "a.par", "b.par"}, "show takes one file; 'b.par' is one file too many", Job::show},
      {{"diff", "a", "b", "c"}, "diff takes two files; 'c' is one file too many", Job::diff},
      {{"scan", "data.par"}, "scan takes no file: 'data.par'", Job::scan},
      {{"serve"}, "serve needs --mqtt URL, --modbus [ADDR:]PORT, --metrics [ADDR:]PORT or --web [ADDR:]PORT", Job::serve},
      {{"serve", "--mqtt", "tcp://broker"}, "--mqtt: broker URL must start with mqtt:// or mqtts://", Job::serve},
      // A password in the URL is refused without being repeated.
      {{"serve", "--mqtt", "mqtt://plant:s3cret@broker"},
       "--mqtt: broker URL must not hold a user or password: put \"user:password\" in a file and give --mqtt-auth FILE",
       Job::serve},
      {{"serve", "--mqtt", "mqtt://broker", "--mqtt-id", "hall/2"},
       "bus id (--mqtt-id) hall/2: must not contain /, + or #", Job::serve},
      {{"--mqtt-write"}, "the --mqtt-... options need --mqtt URL", Job::console},
      {{"--modbus-write"}, "the --modbus-... options need --modbus [ADDR:]PORT", Job::console},
      {{"serve", "--modbus", "1502", "--modbus-unit", "0"}, "--modbus-unit must be 1..255, not 0", Job::serve},
      {{"serve", "--modbus", "70000"}, "--modbus 70000: the port must be 1..65535 (give [ADDR:]PORT)", Job::serve},
      {{"serve", "--metrics", "host:"}, "--metrics host:: no port (give [ADDR:]PORT)", Job::serve},
      {{"scan", "--modbus", "1502"}, "scan takes no option --modbus", Job::scan},
      {{"serve", "--mqtt", "mqtt://b", "--mqtt-ca", "ca.pem"}, "--mqtt-ca needs an mqtts:// broker URL", Job::serve},
      {{"help", "restore"}, "unknown job 'restore'", Job::console},
  };
  for (const auto& c : cases) {
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.job, c.help_of) << c.message;
    }
  }
}

// Mistakes follow --lang wherever it stands on the line, and so does the hint.
TEST(CommandLine, MistakesInTheLanguageOfTheLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--lang", "de", "show", "a.par", "b.par"}, "show nimmt eine Datei; 'b.par' ist eine Datei zu viel"},
      {{"scan", "--channels", "40", "--lang=de"}, "--channels muss 1..32 sein, nicht 40"},
      {{"--lang", "de", "restore"}, "unbekannter Auftrag 'restore'"},
      {{"--lang", "de", "log", "--interval", "0"}, "--interval muss mehr als 0 Sekunden sein, nicht 0"},
      {{"--lang", "de", "serve"}, "serve braucht --mqtt URL, --modbus [ADRESSE:]PORT, --metrics [ADRESSE:]PORT oder --web [ADRESSE:]PORT"},
      {{"--lang", "en", "serve"}, "serve needs --mqtt URL, --modbus [ADDR:]PORT, --metrics [ADDR:]PORT or --web [ADDR:]PORT"},
  };
  for (const auto& c : cases) {
    try {
      parse_command_line(c.args, Language::en);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), c.message);
      std::ostringstream err;
      report_usage_error(e, err);
      EXPECT_NE(err.str().find(c.message.rfind("serve needs", 0) == 0 ? "\nTry 'tempbus " : "\nSiehe 'tempbus "),
                std::string::npos)
          << err.str();
    }
  }
  // The locale's German stands until --lang says otherwise.
  try {
    parse_command_line({"--lang", "en", "serve"}, Language::de);
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "serve needs --mqtt URL, --modbus [ADDR:]PORT, --metrics [ADDR:]PORT or --web [ADDR:]PORT");
  }
}

TEST(CommandLine, HelpForTheProgramAndForEachJob) {
  struct Case {
    std::vector<std::string> args;
    Job help_of;
  } cases[] = {
      {{"--help"}, Job::console}, {{"-h"}, Job::console},        {{"help"}, Job::console},
      {{"help", "load"}, Job::load}, {{"log", "--help"}, Job::log}, {{"diff", "-h"}, Job::diff},
      {{"--demo", "--help"}, Job::console},  // help wins over the rest of the line
  };
  for (const auto& c : cases) {
    const CommandLine line = parse(c.args);
    EXPECT_TRUE(line.help) << c.args.front();
    EXPECT_EQ(line.help_job, c.help_of) << c.args.front();
  }

  const std::string overview = help_text(Job::console);
  for (std::string_view job : {"scan", "load FILE", "log", "show FILE", "diff A B", "serve", "help [JOB]"}) {
    EXPECT_NE(overview.find("\n  " + std::string(job) + " "), std::string::npos) << job;
  }
  // A job's help lists the options that job takes, and only those.
  const std::string load = help_text(Job::load);
  EXPECT_EQ(load.rfind("usage: tempbus load [OPTION]... FILE\n", 0), 0u);
  for (std::string_view option : {"--transmit", "--wait S", "--com1 DEVICE", "--channels N", "--trace FILE"}) {
    EXPECT_NE(load.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(load.find("--json"), std::string::npos);
  EXPECT_EQ(help_text(Job::show).find("--com1"), std::string::npos);
  EXPECT_NE(help_text(Job::log).find("-o, --output FILE"), std::string::npos);
  // log's help names every column of its rows, in the header's order.
  EXPECT_NE(help_text(Job::log).find("\n  " + std::string(kLogColumns) + "\n"), std::string::npos)
      << help_text(Job::log);
  // Every job says what it does beyond its one-line summary.
  for (Job job : {Job::scan, Job::load, Job::log, Job::serve})
    EXPECT_NE(help_text(job).find("\n\n"), help_text(job).find("\n\nOptions:")) << job_name(job);
}

TEST(CommandLine, LanguageFromTheLocale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Language expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, Language::en},
      {nullptr, nullptr, "de_DE.UTF-8", Language::de},
      {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", Language::en},
      {"de_AT.UTF-8", "en_GB.UTF-8", "C", Language::de},
      {"", "de_CH", "C.UTF-8", Language::de},  // an empty variable counts as not set
      {"C", nullptr, "de_DE", Language::en},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locale_language(c.lc_all, c.lc_messages, c.lang), c.expected)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
  EXPECT_EQ(parse_command_line({"show", "a.par"}, Language::de).language, Language::de);
  EXPECT_EQ(parse_command_line({"show", "a.par", "--lang=en"}, Language::de).language, Language::en);
}

TEST(CommandLine, OutputFilesGoIntoDirectoriesThatExist) {
  TempDir dir;
  EXPECT_NO_THROW(check_output_directories(parse({"scan", "-o", dir / "nightly.par", "--trace", "trace.log"})));
  EXPECT_NO_THROW(check_output_directories(parse({"log"})));
  try {
    check_output_directories(parse({"log", "-o", dir / "gone/values.csv"}));
    ADD_FAILURE() << "accepted a missing directory";
  } catch (const UsageError& e) {
    EXPECT_EQ(e.what(), dir / "gone/values.csv" + ": the directory " + dir / "gone" + " does not exist");
    EXPECT_EQ(e.job, Job::log);
  }
  EXPECT_THROW(check_output_directories(parse({"--trace", dir / "gone/t.log"})), UsageError);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(JobDispatch, WhatRunsInsteadOfTheConsole) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string out, err;
  } cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--demo", "--channels", "8"}, std::nullopt, "", ""},
      {{"--version"}, 0, "tempbus " TEMPBUS_VERSION "\n", ""},
      {{"help", "diff"}, 0, help_text(Job::diff), ""},
      // The bus jobs, serve and the traced or bridged console run on the world main builds.
      {{"scan", "--demo"}, std::nullopt, "", ""},
      {{"load", "plant.par", "--transmit"}, std::nullopt, "", ""},
      {{"--trace", "frames.log"}, std::nullopt, "", ""},
      {{"scan", "--help"}, 0, help_text(Job::scan), ""},
      {{"serve", "--mqtt", "mqtt://localhost"}, std::nullopt, "", ""},
      {{"--mqtt", "mqtt://localhost"}, std::nullopt, "", ""},
  };
  PosixFileSystem files;
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run_job(parse(c.args), files, out, err), c.status) << c.err;
    // main builds the platform exactly for what run_job leaves to it.
    EXPECT_EQ(runs_on_platform(parse(c.args)), !c.status) << c.out;
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }

  std::ostringstream err;
  EXPECT_EQ(report_usage_error(UsageError("--interval must be more than 0 seconds, not 0", Job::log), err), 2);
  EXPECT_EQ(report_usage_error(UsageError("unknown job 'x'", Job::console), err), 2);
  EXPECT_EQ(err.str(),
            "tempbus: --interval must be more than 0 seconds, not 0\nTry 'tempbus help log'.\n"
            "tempbus: unknown job 'x'\nTry 'tempbus --help'.\n");
}

}  // namespace
}  // namespace tempbus
