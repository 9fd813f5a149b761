/*
 * Turns each question to the plug-in into one vendor call made by Ask, which sorts the returned
 * size into failure, nothing there, or text. The public methods differ in their code and in
 * whether an empty answer counts, and GetValue also unpacks the JSON.
 */
#include "corvane-host/plugin_data.h"

namespace corvane::host {

// A negative size fails in each case. Size 0 fails too unless emptyIsAnswer is set, as Get does,
// since an endpoint may hold nothing.
bool PluginData::Ask(std::uint32_t code, const char* name, const std::string& argument,
                     std::string& text, bool emptyIsAnswer, bool& present) {
  const std::int64_t size = plugin_.VendorText(code, argument, text);
  present = size > 0;
  if (size < 0) {
    failure_ = std::string("the plug-in gave no answer to 'DRsp' after '") + name + "'";
    return false;
  }
  if (size == 0 && !emptyIsAnswer) {
    failure_ = std::string("the plug-in gave no answer to '") + name + "'";
    return false;
  }
  return true;
}

bool PluginData::Command(const std::string& json, std::string& response) {
  bool present = false;
  return Ask(FourCharCode("DCmd"), "DCmd", json, response, false, present);
}

bool PluginData::Get(const std::string& endpoint, std::string& text, bool& present) {
  return Ask(FourCharCode("DGet"), "DGet", endpoint, text, true, present);
}

// Text that does not parse or has no "data" counts as nothing present, not as a failure, and
// leaves data null.
bool PluginData::GetValue(const std::string& endpoint, rapidjson::Document& data, bool& present) {
  std::string text;
  if (!Get(endpoint, text, present)) return false;
  data.SetNull();
  if (!present) return true;
  rapidjson::Document value;
  value.Parse(text.c_str(), text.size());
  if (value.HasParseError() || !value.IsObject() || !value.HasMember("data")) {
    present = false;
    return true;
  }
  // Copied with data's own allocator, because value and its memory end with this call.
  data.CopyFrom(value["data"], data.GetAllocator());
  return true;
}

bool PluginData::Prompt(const std::string& answer) {
  // The plug-in holds the script it took as its answer.
  std::string taken;
  bool present = false;
  return Ask(FourCharCode("Prmt"), "Prmt", answer, taken, false, present);
}

bool PluginData::PromptLog(std::string& text) {
  bool present = false;
  return Ask(FourCharCode("PLog"), "PLog", "", text, false, present);
}

bool PluginData::ParameterIds(std::string& text) {
  bool present = false;
  return Ask(FourCharCode("PIds"), "PIds", "", text, false, present);
}

}  // namespace corvane::host
