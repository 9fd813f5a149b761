/*
 * Reads a JSON file into a document that typed getters then query. Loading ends in one of three
 * forms: a null document for blank text, an object holding only the error message for text that
 * does not parse, or the parsed value. The typed getters look their key up through one shared
 * search and check the type themselves, so a void document or a wrong type gives the default. The
 * document is shared and const, so copies of the settings refer to the same unchanging values.
 */
#include "corvane/quillfin/services/developer_settings.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>

#include "corvane/log/log.h"
#include "corvane/quillfin/services/data_path.h"

namespace corvane::quillfin {
namespace {

// The whole file; empty when it is missing, unreadable or not a regular file.
std::string ReadSettingsFile(const std::string& path) {
  boost::system::error_code error;
  // With an error code passed, a missing file or a failed query answers false instead of throwing.
  if (path.empty() || !boost::filesystem::is_regular_file(path, error)) return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Copying no characters sets the fail bit of text, not of file, so the test here catches a file
  // that did not open, while an empty file gives an empty string by itself.
  return file ? text.str() : std::string();
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Known keys of the wrong type are logged once, when the file is read.
void WarnAboutTypes(const rapidjson::Value& settings) {
  // FindMember needs an object; for other values the getters find no key and use their defaults.
  if (!settings.IsObject()) return;
  const auto warn = [](const char* key, const char* wanted) {
    CORVANE_LOG(WARNING, log::Application)
        << "The developer setting '" << key << "' is not " << wanted << "; its default is used";
  };
  for (const char* key : {DeveloperSettings::kMainView, DeveloperSettings::kDataServer}) {
    const auto found = settings.FindMember(key);
    if (found != settings.MemberEnd() && !found->value.IsBool()) warn(key, "true or false");
  }
  for (const char* key : {DeveloperSettings::kCollectionHost, DeveloperSettings::kTrackingId}) {
    const auto found = settings.FindMember(key);
    if (found != settings.MemberEnd() && !found->value.IsString()) warn(key, "a text");
  }
  const auto overrides = settings.FindMember(DeveloperSettings::kHostOverrides);
  if (overrides != settings.MemberEnd()) {
    if (!overrides->value.IsObject()) {
      warn(DeveloperSettings::kHostOverrides, "an object of origins");
    } else {
      // Entries are judged one by one, so a wrong one does not cost the others their effect.
      for (const auto& entry : overrides->value.GetObject()) {
        if (!entry.value.IsString()) {
          CORVANE_LOG(WARNING, log::Application)
              << "The host override of '" << entry.name.GetString()
              << "' is not a text; it is left out";
        }
      }
    }
  }
  const auto period = settings.FindMember(DeveloperSettings::kDispatchPeriod);
  // IsInt comes first because GetInt needs an integer value; 0 and 2.5 both warn, 1 does not.
  if (period != settings.MemberEnd() && !(period->value.IsInt() && period->value.GetInt() >= 1))
    warn(DeveloperSettings::kDispatchPeriod, "a whole number of seconds from 1");
}

}  // namespace

// The pointer must hold a document even without a file, since the accessors dereference it
// untested; a new document is the JSON null.
DeveloperSettings::DeveloperSettings() : document_(std::make_shared<rapidjson::Document>()) {}

DeveloperSettings::DeveloperSettings(std::unique_ptr<rapidjson::Document> document)
    : document_(std::move(document)) {}

DeveloperSettings DeveloperSettings::Load(const std::string& path) {
  std::string text = ReadSettingsFile(path);
  // Removed before the blank test, so a file holding nothing but the mark counts as empty. A text
  // shorter than three bytes compares unequal and stays as it is.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte order mark
  auto document = std::make_unique<rapidjson::Document>();
  // Tested before parsing because the parser reports an empty text as an error, which would turn
  // an empty file into an error object.
  if (IsBlank(text)) return DeveloperSettings(std::move(document));

  // Without recursion, so no nesting can exhaust the stack.
  document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document->HasParseError()) {
    const std::string message =
        std::string(rapidjson::GetParseError_En(document->GetParseError())) + " (at offset " +
        std::to_string(document->GetErrorOffset()) + ")";
    auto error = std::make_unique<rapidjson::Document>();
    error->SetObject();
    // The key is a constant and is only referenced; the message is a local string, so its
    // characters are copied into the new document's allocator.
    error->AddMember(rapidjson::StringRef(kError),
                     rapidjson::Value(message.data(), message.size(), error->GetAllocator()),
                     error->GetAllocator());
    return DeveloperSettings(std::move(error));
  }
  WarnAboutTypes(*document);
  return DeveloperSettings(std::move(document));
}

std::string DeveloperSettings::ToJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document_->Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value* DeveloperSettings::Find(const char* key) const {
  // A null document or a top-level array is answered here as if the key were absent, which spares
  // the callers that check.
  if (!document_->IsObject()) return nullptr;
  const auto found = document_->FindMember(key);
  return found == document_->MemberEnd() ? nullptr : &found->value;
}

std::optional<std::string> DeveloperSettings::GetError() const {
  const rapidjson::Value* error = Find(kError);
  if (error == nullptr || !error->IsString()) return std::nullopt;
  return ReadText(kError, "");
}

bool DeveloperSettings::ReadBool(const char* key) const {
  const rapidjson::Value* value = Find(key);
  return value != nullptr && value->IsBool() && value->GetBool();
}

std::string DeveloperSettings::ReadText(const char* key, const char* fallback) const {
  const rapidjson::Value* value = Find(key);
  if (value == nullptr || !value->IsString()) return fallback;
  // Built from the stored length, so a text with an embedded zero is not cut short.
  return std::string(value->GetString(), value->GetStringLength());
}

bool DeveloperSettings::GetMainView() const { return ReadBool(kMainView); }

bool DeveloperSettings::GetDataServer() const { return ReadBool(kDataServer); }

std::string DeveloperSettings::GetCollectionHost() const { return ReadText(kCollectionHost, ""); }

std::string DeveloperSettings::GetTrackingId() const {
  return ReadText(kTrackingId, kDefaultTrackingId);
}

std::map<std::string, std::string> DeveloperSettings::GetHostOverrides() const {
  std::map<std::string, std::string> overrides;
  const rapidjson::Value* value = Find(kHostOverrides);
  if (value == nullptr || !value->IsObject()) return overrides;
  for (const auto& entry : value->GetObject()) {
    if (!entry.value.IsString()) continue;
    // If an origin appears twice in the file, emplace keeps the first entry.
    overrides.emplace(std::string(entry.name.GetString(), entry.name.GetStringLength()),
                      std::string(entry.value.GetString(), entry.value.GetStringLength()));
  }
  return overrides;
}

int DeveloperSettings::GetDispatchPeriodSeconds() const {
  const rapidjson::Value* value = Find(kDispatchPeriod);
  // Applies the same rule as the warning at load: 0, -5, 2.5 and the text "60" all give 120
  // seconds, while 1 is accepted.
  if (value == nullptr || !value->IsInt() || value->GetInt() < 1)
    return kDefaultDispatchPeriodSeconds;
  return value->GetInt();
}

DeveloperSettings LoadDeveloperSettings() {
  return DeveloperSettings::Load(GetDataPath(DeveloperSettings::kFileName));
}

}  // namespace corvane::quillfin
