#pragma once
// The plug-in's data model as the host reaches it through the vendor opcode: data commands
// ('DCmd'), reads of groups and values ('DGet'), the scripted answers to its prompts ('Prmt') and
// their log ('PLog'), and the host parameters' ids and ranges ('PIds'), each answer fetched with
// 'DRsp'. Every call returns false when the plug-in gave no answer; Failure() then names it.

#include <rapidjson/document.h>

#include <string>

#include "corvane-host/vst_plugin.h"

namespace corvane::host {

class PluginData {
 public:
  explicit PluginData(VstPlugin& plugin) : plugin_(plugin) {}

  bool Command(const std::string& json, std::string& response);
  // present: whether anything is at the endpoint.
  bool Get(const std::string& endpoint, std::string& text, bool& present);
  // The "data" of the value at the endpoint, parsed; present false when there is none.
  bool GetValue(const std::string& endpoint, rapidjson::Document& data, bool& present);
  bool Prompt(const std::string& answer);
  bool PromptLog(std::string& text);
  bool ParameterIds(std::string& text);

  const std::string& Failure() const { return failure_; }

 private:
  bool Ask(std::uint32_t code, const char* name, const std::string& argument, std::string& text,
           bool emptyIsAnswer, bool& present);
  VstPlugin& plugin_;
  std::string failure_;
};

}  // namespace corvane::host
