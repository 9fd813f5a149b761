#pragma once
// The hit store in an SQLite file. Every statement of one store runs under its mutex; values
// reach SQL only as bound parameters. A damaged file is replaced by an empty one; a file that is
// merely busy (another process holds it) is left alone.

#include <cstdint>
#include <mutex>
#include <string>

#include "corvane/network/analytics/data_store.h"

struct sqlite3;

namespace corvane::analytics {

class DataStoreSqlite final : public DataStore {
 public:
  // Opens nothing yet.
  explicit DataStoreSqlite(std::string path);
  ~DataStoreSqlite() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() override;
  bool Clear() override;
  int TotalCount() override;
  bool DeleteHit(std::int64_t id) override;
  bool DeleteAllHits() override;
  bool PutHit(const Hit& hit) override;
  bool PutHits(const std::vector<Hit>& hits) override;
  std::int32_t HitCount() override;
  std::vector<Hit> FetchHits(std::uint64_t after, std::int32_t limit) override;
  std::vector<Hit> FetchHitsAfter(const HitPosition& after, std::int32_t limit) override;
  bool DeleteAllProperties() override;
  bool SetProperty(const std::string& key, const std::string& value) override;
  std::string GetProperty(const std::string& key) override;
  std::map<std::string, std::string> GetAllProperties() override;
  std::int32_t PropertyCount() override;

  // How long a statement waits for another connection's lock before it fails.
  static constexpr int kBusyTimeoutMs = 1000;

 private:
  enum class Check { kOk, kDamaged, kUnavailable };

  bool OpenConnectionLocked();
  void CloseLocked();
  Check CheckIntegrityLocked();
  bool ExecuteLocked(const char* sql);
  std::int32_t CountLocked(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace corvane::analytics
