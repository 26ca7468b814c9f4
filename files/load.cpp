// F6 on the menu: warn, ask for the file name and whether to transmit, and
// apply the file's first bus_last lines to channels 1..bus_last. The load
// sends nothing itself: the marks hand the channels to the poll cycle. A
// screen with its own pacing: a pass reads one key of an answer or applies
// one channel, so the loop serves its sources all along.
#include <algorithm>

#include "console/line_input.h"
#include "files/file_notice.h"
#include "files/files.h"
#include "records/par_file.h"
#include "records/records.h"
#include "platform/cp437.h"
#include "platform/numbers.h"
#include "program/program.h"

namespace tempbus {
namespace {

struct LoadTexts {
  std::string_view warning;
  int number_col;  // where the gap of the warning begins
  std::string_view confirm, file_name, transmit, progress;
  // Reasons, before the line number.
  std::string_view end_of_file, wrong_length, no_quotes, no_number, out_of_range;
  std::string_view line;  // before the line number of a value the wire cannot carry
};

constexpr LoadTexts kGerman{
    "          Die Parameter bis Regelkreis     werden ueberschrieben",
    40,
    "           durch  file.par .                        (j/n) :   ",
    "          Pfad/Filename eingeben             (ohne  .par) :   ",
    "          Parameter an Regelmodule ausgeben?        (j/n) :   ",
    "                             lese Regelkreis              :   ",
    "Dateiende vor Zeile ",
    "nicht 217 Zeichen lang: Zeile ",
    "Anfuehrungszeichen fehlen: Zeile ",
    "keine Zahl: Zeile ",
    "Zahl ausserhalb 16 Bit: Zeile ",
    "Zeile ",
};

constexpr LoadTexts kEnglish{
    "          parameters until controller      will be destroyed",
    39,
    "           and loaded from   file.par .          (y/n) :   ",
    "          type path/filename              (without .par) :   ",
    "          transmit parameters to controller moduls (y/n) :   ",
    "                            reading channel            :   ",
    "end of file before line ",
    "not 217 characters long: line ",
    "quotes missing: line ",
    "no number: line ",
    "number beyond 16 bits: line ",
    "line ",
};

[[noreturn]] void bad_file(const std::string& file_name, std::string_view reason, int line) {
  throw OperationError(file_name + ": " + std::string(reason) + std::to_string(line));
}

std::string_view fault_reason(const LoadTexts& t, LoadedRecord::Fault fault) {
  switch (fault) {
    case LoadedRecord::Fault::wrong_length: return t.wrong_length;
    case LoadedRecord::Fault::no_quotes: return t.no_quotes;
    case LoadedRecord::Fault::no_number: return t.no_number;
    default: return t.out_of_range;
  }
}

// Applies the record of line c to channel c, with the progress display. The
// whole file was read and checked first, so a bad file changes no channel.
void apply_record(Program& p, const LoadTexts& t, int c, const LoadedRecord& r, bool transmit) {
  Console& con = p.con;
  store_record(p.core.st, c, r, transmit);
  if (transmit && has_parameter_set(p.core.st.par, c)) p.core.sets.stored_whole(SetOrigin::file, "", c);
  con.locate(18, 20);
  con.print(" name :" + r.name);
  show_channel_progress(p, t.progress, c);
}

struct LoadDialogue {
  enum class Stage { confirm, file_name, transmit, apply };
  Stage stage = Stage::confirm;
  LineInput input;
  std::string name_answer;
  std::string file_name;
  bool transmit = false;
  std::vector<LoadedRecord> records;  // the whole file, read and checked
  int channel = 1;                    // the channel applied next
};

const LoadTexts& load_texts(const Program& p) { return in_english(p.core.st) ? kEnglish : kGerman; }

void load_start(Program& p, LoadDialogue& d) {
  Console& con = p.con;
  const LoadTexts& t = load_texts(p);
  con.cls();
  con.locate(3, 2);
  con.print_line(t.warning);
  con.locate(3, t.number_col);
  con.print_number(p.core.st.bus_last);
  con.print_line();
  d.input.start(con, t.confirm);
}

// The file named and the transmission chosen: it is read and checked whole.
void read_checked_file(Program& p, LoadDialogue& d) {
  const LoadTexts& t = load_texts(p);
  d.file_name = par_file_name(d.name_answer);
  auto file = p.files.open(d.file_name);
  const int count = std::min<int>(p.core.st.bus_last, kFileChannels);
  ReadRecords read = read_records(*file, count);
  if (read.fault_line > 0)
    bad_file(d.file_name, read.end_of_file ? t.end_of_file : fault_reason(t, read.fault), read.fault_line);
  // A value the wire cannot carry would reach the controller as another
  // number: such a file is not loaded at all.
  const std::vector<WireFault> beyond = beyond_wire(read.records);
  if (!beyond.empty())
    throw OperationError(d.file_name + ": " + std::string(t.line) + std::to_string(beyond.front().line) + ": " +
                         wire_fault_text(p.core.st, beyond.front()));
  d.records = std::move(read.records);
}

bool load_pass(Program& p, LoadDialogue& d) {
  Console& con = p.con;
  const LoadTexts& t = load_texts(p);
  if (d.stage == LoadDialogue::Stage::apply) {
    apply_record(p, t, d.channel, d.records[static_cast<std::size_t>(d.channel - 1)], d.transmit);
    if (++d.channel <= static_cast<int>(d.records.size())) return false;
    end_on_menu(p);
    return true;
  }
  if (!d.input.step()) return false;
  switch (d.stage) {
    case LoadDialogue::Stage::confirm:
      if (!confirmed(d.input.text())) break;
      con.print_line();
      con.print_line();
      d.input.start(con, t.file_name);
      d.stage = LoadDialogue::Stage::file_name;
      return false;
    case LoadDialogue::Stage::file_name:
      d.name_answer = d.input.text();
      con.print_line();
      con.print_line();
      d.input.start(con, t.transmit);
      d.stage = LoadDialogue::Stage::transmit;
      return false;
    default:
      d.transmit = confirmed(d.input.text());
      read_checked_file(p, d);
      d.stage = LoadDialogue::Stage::apply;
      return false;
  }
  end_on_menu(p);
  return true;
}

}  // namespace

ScreenEntry file_load_screen() { return file_dialogue_screen<LoadDialogue>(FileOperation::load, load_start, load_pass); }

}  // namespace tempbus
