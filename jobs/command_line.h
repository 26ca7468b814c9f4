#pragma once
// The command line of tempbus: the console (no job word) and the jobs
// scan, load, log, show, diff, serve and help. One table of options serves
// the parser and the help texts, so what --help lists is what is accepted.
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/face.h"
#include "link/pace.h"
#include "state/state.h"

namespace tempbus {

enum class Job { console, scan, load, log, show, diff, serve, help, config, history, journal, web };

// A mistake on the command line; main prints it with a hint to --help and
// ends with status 2 before anything starts.
struct UsageError : std::runtime_error {
  UsageError(const std::string& what, Job in_job, Language in_language = Language::en)
      : std::runtime_error(what), job(in_job), language(in_language) {}
  Job job;  // the job whose help tells more; console: the overview
  Language language;  // of the message, and of the hint that follows it
};

// The start-up dialogue's answers that the configuration file gives; an
// answer missing is asked.
struct StartupGiven {
  std::optional<Language> language;
  std::optional<int> port;
  std::optional<int> channels;
};

struct CommandLine {
  Job job = Job::console;
  bool help = false;     // --help / -h / the help job: print help_text(help_job)
  Job help_job = Job::console;  // the job whose help is asked for; console: the overview
  bool version = false;

  // The line, for the console and the jobs that use the bus.
  std::string com1 = "/dev/ttyS0";
  std::string com2 = "/dev/ttyS1";
  bool rs485 = false;
  bool no_cts = false;
  bool echo = false;  // the line hands back every frame sent
  bool demo = false;
  int channels = 32;  // channels 1..N are asked
  Language language = Language::en;
  std::string trace_file;  // empty: no trace
  PaceSettings pace;       // --pace, --reply-timeout, --gap, --param-every

  // Job operands and options.
  std::vector<std::string> files;  // load FILE, show FILE, diff A B
  std::string output;              // scan -o FILE, log -o FILE.csv; empty: the job's default
  bool transmit = false;           // load
  double wait_seconds = 60;        // load --wait
  double interval_seconds = 10;    // log --interval
  long count = 0;                  // log --count; 0: until stopped
  bool json = false;               // show --json
  std::string names_file;           // --names: a parameter file whose channel names are published
  // Each face's settings (its options and their companions,
  // and the file's sections merged in), by the face's name; the face's
  // descriptor (gateway/face_registry) reads them.
  FaceSettings faces;

  // The configuration file (--config, or config show FILE) and what it set.
  std::string config_file;
  std::set<std::string> given;  // the options given on the command line, by long name
  StartupGiven answers;
  std::optional<Config> config;
  double wait_device_seconds = 0;  // serve --wait-device

  // The history and journal jobs: which rows.
  int channel = 0;                     // --channel; 0: every channel
  std::optional<int64_t> since, until; // --since, --until: milliseconds since 1970
  std::string kind;                    // journal --kind: write or alarm; empty: both

  // web passwd FILE USER [--write]: files holds FILE and USER.
  bool write_rights = false;
};

// The language when --lang is not given: LC_ALL, else LC_MESSAGES, else LANG
// (the first one set and not empty) beginning with "de" means German.
Language locale_language(const char* lc_all, const char* lc_messages, const char* lang);

// Reads the arguments after the program name. `language` is the default for
// --lang. Throws UsageError naming the mistake.
CommandLine parse_command_line(const std::vector<std::string>& args, Language language);

// The rules between options (serve needs a broker, --demo is not given with
// --com1...), for a command line that a configuration file has filled.
// Throws UsageError.
void check_command_line(const CommandLine& line);

// The help of one job, or of the whole program for Job::console.
std::string help_text(Job job);

// The job's word on the command line ("scan"); "tempbus" for the console.
std::string_view job_name(Job job);

// Every file a job will write (-o, --trace) must go into a directory that
// exists, or the job would run for nothing. Throws UsageError.
void check_output_directories(const CommandLine& line);

}  // namespace tempbus
