/*
 * Turns a typed path into the file layer's code page, reads a parameter file's records and reports
 * a bad name, line or field as an OperationError that names the path and the reason. The way
 * through is read_checked_records: it converts the name, opens the file, reads the lines and, for
 * bus use, holds the values against what the wire can carry. The wording comes from two constant
 * text sets chosen by language, but a wire fault also needs a State filled by text_tables_of.
 * Nothing is kept between calls.
 */
#include "busjobs/job_files.h"

#include "records/records.h"
#include "platform/cp437.h"
#include "platform/errors.h"

namespace tempbus {
namespace {

struct FileTexts {
  std::string_view line, end_of_file, wrong_length, no_quotes, no_number, out_of_range, bad_name;
};
constexpr FileTexts kEnglishTexts{"line", "the file ends before this line", "not 217 characters long",
                                  "quotes missing", "no number", "number beyond 16 bits",
                                  "the name holds characters a parameter file name cannot have"};
constexpr FileTexts kGermanTexts{"Zeile", "die Datei endet vor dieser Zeile", "nicht 217 Zeichen lang",
                                 "Anführungszeichen fehlen", "keine Zahl", "Zahl außerhalb 16 Bit",
                                 "der Name enthält Zeichen, die ein Parameterdateiname nicht haben kann"};

const FileTexts& texts_for(Language language) { return language == Language::de ? kGermanTexts : kEnglishTexts; }

// Why the records' reader refused a file.
std::string_view reason(const FileTexts& t, const ReadRecords& read) {
  // Whatever the switch does not list comes out as a number beyond 16 bits, so an early end has to
  // be sorted out first.
  if (read.end_of_file) return t.end_of_file;
  switch (read.fault) {
    case LoadedRecord::Fault::wrong_length: return t.wrong_length;
    case LoadedRecord::Fault::no_quotes: return t.no_quotes;
    case LoadedRecord::Fault::no_number: return t.no_number;
    default: return t.out_of_range;
  }
}

}  // namespace

std::string file_layer_name(const std::string& path, Language language) {
  const std::string name = utf8_to_cp437(path);
  // The round trip shows a character the code page lacks: converted back, the name differs from
  // what was typed and is refused before a file is opened.
  if (cp437_to_utf8(name) != path) throw OperationError(path + ": " + std::string(texts_for(language).bad_name));
  return name;
}

State text_tables_of(Language language) {
  State st;
  st.language = language;
  // Language and channel range go in before the two fills, which get nothing but this state to
  // work from.
  st.last_chan = kMaxChannels;
  fill_text_tables(st);
  fill_page_rows(st);
  return st;
}

std::string wire_fault_message(const State& texts, const std::string& path, const WireFault& f) {
  return path + ": " + std::string(texts_for(texts.language).line) + " " + std::to_string(f.line) + ": " +
         wire_fault_text(texts, f);
}

std::vector<LoadedRecord> read_checked_records(FileSystem& files, const std::string& path, int count,
                                               Language language, RecordUse use) {
  const FileTexts& t = texts_for(language);
  auto file = files.open(file_layer_name(path, language));
  const ReadRecords read = read_records(*file, count);
  if (read.fault_line > 0) {
    throw OperationError(path + ": " + std::string(t.line) + " " + std::to_string(read.fault_line) + ": " +
                         std::string(reason(t, read)));
  }
  // Runs only on records that read without a fault. The first wire fault alone is reported, and
  // the text tables are built only when there is one.
  if (use == RecordUse::for_bus) {
    const std::vector<WireFault> faults = beyond_wire(read.records);
    if (!faults.empty()) throw OperationError(wire_fault_message(text_tables_of(language), path, faults.front()));
  }
  return read.records;
}

std::string code_of(const State& st, int col) {
  std::string code = parameter_code(st, col);
  return code.empty() ? "column " + std::to_string(col) : code;
}

}  // namespace tempbus
