#include "busjobs/job_files.h"

#include "files/records.h"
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
  if (cp437_to_utf8(name) != path) throw OperationError(path + ": " + std::string(texts_for(language).bad_name));
  return name;
}

std::vector<LoadedRecord> read_checked_records(FileSystem& files, const std::string& path, int count,
                                               Language language) {
  const FileTexts& t = texts_for(language);
  auto file = files.open(file_layer_name(path, language));
  const ReadRecords read = read_records(*file, count);
  if (read.fault_line > 0) {
    throw OperationError(path + ": " + std::string(t.line) + " " + std::to_string(read.fault_line) + ": " +
                         std::string(reason(t, read)));
  }
  return read.records;
}

std::string parameter_code(const State& st, int col) {
  const std::string& label = st.par_label.at(static_cast<std::size_t>(col));
  if (label.size() < 26) return {};
  std::string code = label.substr(24, 2);
  code.erase(code.find_last_not_of(' ') + 1);
  code.erase(0, code.find_first_not_of(' '));
  return code;
}

std::string code_of(const State& st, int col) {
  std::string code = parameter_code(st, col);
  return code.empty() ? "column " + std::to_string(col) : code;
}

}  // namespace tempbus
