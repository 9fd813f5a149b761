// corvane-model: an instance's model as the plug-in builds it (16 outputs, an empty project, no
// engine), driven line by line from standard input. A data command (JSON) is answered with its
// response; "restore FILE", "save FILE", "dump FILE" and "schema FILE" with one JSON line each.
// The schema's messages go to standard error, so standard output holds only the answers. Any
// other line, or a file that cannot be read or written, ends the run with one error line and
// status 2.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "corvane/data/serialization/data_group_serialization_json.h"
#include "corvane/model/application.h"
#include "corvane/model/instance_model.h"
#include "corvane/model/project_schema.h"

namespace {

constexpr int kBadInput = 2;

int Fail(const std::string& message) {
  std::cerr << "corvane-model: " << message << std::endl;
  return kBadInput;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return false;
  text = bytes.str();
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.flush();
  return static_cast<bool>(file);
}

// Splits "word FILE": the word and the rest of the line after one blank.
bool SplitCommand(const std::string& line, std::string& word, std::string& path) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || blank + 1 >= line.size()) return false;
  word = line.substr(0, blank);
  path = line.substr(blank + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string flag = argv[1];
    if (flag == "--help" || flag == "-h") {
      std::cout << "Usage: corvane-model < LINES\n"
                   "Each line is a data command (JSON, endpoints from the root) or one of\n"
                   "  restore FILE   restore the state block in FILE\n"
                   "  save FILE      write the state block to FILE\n"
                   "  dump FILE      write the application group with transient values\n"
                   "  schema FILE    write the generated project schema\n"
                   "and is answered with one line of JSON.\n";
      return 0;
    }
    return Fail("unknown argument '" + flag + "'");
  }

  corvane::quillfin::model::InstanceModel model(16);
  model.SetReportStreams(std::cerr, std::cerr);
  const corvane::data::DataGroupSerializationJSON dump(&model.GetFactory(), false, true);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '{') {
      std::cout << model.RunCommandText(line) << std::endl;
      continue;
    }
    std::string word, path;
    if (!SplitCommand(line, word, path)) return Fail("not a command: '" + line + "'");
    if (word == "restore") {
      std::string block;
      if (!ReadWholeFile(path, block)) return Fail("cannot read '" + path + "'");
      const auto result = model.RestoreState(block);
      std::cout << "{\"restore\":{\"status\":" << result.status
                << ",\"replaced\":" << (result.replaced ? "true" : "false") << "}}" << std::endl;
    } else if (word == "save") {
      const std::string block = model.SaveState();
      if (!WriteWholeFile(path, block)) return Fail("cannot write '" + path + "'");
      std::cout << "{\"save\":{\"bytes\":" << block.size() << "}}" << std::endl;
    } else if (word == "dump") {
      const std::string text = dump.Serialize(model.GetApplication());
      if (!WriteWholeFile(path, text)) return Fail("cannot write '" + path + "'");
      std::cout << "{\"dump\":{\"bytes\":" << text.size() << "}}" << std::endl;
    } else if (word == "schema") {
      const corvane::quillfin::model::ProjectSchema schema(model.GetFactory(), std::cerr,
                                                           std::cerr);
      const std::string text = schema.BuildSchema();
      if (!WriteWholeFile(path, text)) return Fail("cannot write '" + path + "'");
      std::cout << "{\"schema\":{\"bytes\":" << text.size()
                << ",\"crc32\":" << corvane::quillfin::model::ProjectSchema::Crc32(text) << "}}"
                << std::endl;
    } else {
      return Fail("not a command: '" + line + "'");
    }
    if (!std::cout) return Fail("cannot write standard output");
  }
  std::cout.flush();
  return std::cout ? 0 : Fail("cannot write standard output");
}
