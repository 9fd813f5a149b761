/*
 * Answers prompts from two stored values and records each one as it comes. SetScript parses the
 * text into locals and commits both values at the end; ShowBox and ChooseFile log the prompt and
 * answer within the same call, and LogJson writes the entries out in order. Setting a new script
 * leaves the log as it is.
 */
#include "corvane/quillfin/song/scripted_user_prompt.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "corvane/data/json_parsing.h"
#include "corvane/log/log.h"

namespace corvane::quillfin {

bool ScriptedUserPrompt::SetScript(std::string_view json) {
  rapidjson::Document document;
  data::JsonParseFailure failure;
  const auto refuse = [&](const char* why) {
    CORVANE_LOG(ERROR, log::Plugin) << "Ignoring the prompt answers: " << why;
    return false;
  };
  if (!data::ParseJson(json, document, failure)) return refuse(failure.message.c_str());
  if (!document.IsObject()) return refuse("not a JSON object");
  // A key that is absent falls back to the default and not to the earlier script: {} means cancel
  // and no file.
  bool ok = false;
  if (document.HasMember("box")) {
    const rapidjson::Value& box = document["box"];
    if (!box.IsString()) return refuse("\"box\" is not \"ok\" or \"cancel\"");
    const std::string_view answer(box.GetString(), box.GetStringLength());
    if (answer != "ok" && answer != "cancel") return refuse("\"box\" is not \"ok\" or \"cancel\"");
    ok = answer == "ok";
  }
  std::optional<std::string> file;
  if (document.HasMember("file")) {
    const rapidjson::Value& path = document["file"];
    if (path.IsString()) {
      file = std::string(path.GetString(), path.GetStringLength());
    } else if (!path.IsNull()) {
      return refuse("\"file\" is neither a path nor null");
    }
  }
  // Assigned only after both keys have passed, so a bad "file" cannot leave a new "box" answer
  // behind.
  boxOk_ = ok;
  file_ = std::move(file);
  return true;
}

void ScriptedUserPrompt::ShowBox(const Box& box, BoxAnswer answer) {
  // Logged before answering, since the answer to a box may open a chooser at once; the other order
  // would put the chooser first in the log.
  log_.push_back({true, box.title, box.text, {}, boxOk_ ? "ok" : "cancel"});
  if (answer) answer(boxOk_);
}

void ScriptedUserPrompt::ChooseFile(const FileChoice& choice, FileAnswer answer) {
  log_.push_back({false, choice.title, choice.folder, choice.patterns, file_});
  if (answer) answer(file_);
}

std::string ScriptedUserPrompt::LogJson() const {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  // The length is passed along, so a text with a null character inside is written whole.
  const auto string = [&](const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartArray();
  for (const Entry& entry : log_) {
    writer.StartObject();
    string("kind", entry.isBox ? "box" : "file");
    string("title", entry.title);
    string(entry.isBox ? "text" : "folder", entry.text);
    if (!entry.isBox) string("patterns", entry.patterns);
    writer.Key("answer");
    if (entry.answer) {
      writer.String(entry.answer->data(), static_cast<rapidjson::SizeType>(entry.answer->size()));
    } else {
      writer.Null();
    }
    writer.EndObject();
  }
  writer.EndArray();
  return std::string(text.GetString(), text.GetSize());
}

}  // namespace corvane::quillfin
