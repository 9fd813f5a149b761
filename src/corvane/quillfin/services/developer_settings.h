#pragma once
// The developer settings: an optional JSON file "developer_settings.json" in the product data
// folder with switches for the maker's developers and testers. Ordinary users have no such file,
// and every switch then reads as its default. The file is read again before each editor is built,
// so an edited file takes effect when the editor next opens.

#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvane::quillfin {

class DeveloperSettings {
 public:
  static constexpr const char* kFileName = "developer_settings.json";
  // The keys read by the program, their types and defaults.
  static constexpr const char* kMainView = "main_view";                        // bool, false
  static constexpr const char* kDataServer = "data_server";                    // bool, false
  static constexpr const char* kCollectionHost = "analytics_collection_host";  // text, ""
  static constexpr const char* kTrackingId = "analytics_tracking_id";  // text, "UA-00000000-1"
  static constexpr const char* kHostOverrides = "analytics_host_overrides";    // origin to origin
  static constexpr const char* kDispatchPeriod = "analytics_dispatch_period";  // seconds >= 1
  // Written by the loader only: the parser's message for a file that is not JSON.
  static constexpr const char* kError = "error";

  static constexpr const char* kDefaultTrackingId = "UA-00000000-1";
  static constexpr int kDefaultDispatchPeriodSeconds = 120;

  // Void settings, as without a file.
  DeveloperSettings();

  // Reads the file at path. A missing or unreadable file, an empty one or a folder of that name
  // gives void settings; a file that is not JSON gives {"error": the parser's message}. A known
  // key of the wrong type is logged and reads as its default.
  static DeveloperSettings Load(const std::string& path);

  // Void: no file, or an empty one.
  bool IsVoid() const { return document_->IsNull(); }
  // The parsed value, as the editor shows it.
  const rapidjson::Value& GetValue() const { return *document_; }
  // The value as JSON text ("null" when void).
  std::string ToJson() const;
  // The parser's message when the file was not JSON.
  std::optional<std::string> GetError() const;

  bool GetMainView() const;
  bool GetDataServer() const;
  // The host that usage hits are posted to; empty: nothing is posted.
  std::string GetCollectionHost() const;
  std::string GetTrackingId() const;
  // Origins of the collection service mapped to the origins to use in their place.
  std::map<std::string, std::string> GetHostOverrides() const;
  int GetDispatchPeriodSeconds() const;

 private:
  explicit DeveloperSettings(std::unique_ptr<rapidjson::Document> document);
  // The member of that name when the settings are an object holding one, else null.
  const rapidjson::Value* Find(const char* key) const;
  bool ReadBool(const char* key) const;
  std::string ReadText(const char* key, const char* fallback) const;

  std::shared_ptr<const rapidjson::Document> document_;
};

// The developer settings file of the product data folder, read now.
DeveloperSettings LoadDeveloperSettings();

}  // namespace corvane::quillfin
