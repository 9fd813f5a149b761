#pragma once
// Where usage hits wait until they have been posted, and the analytics client's properties (the
// client id).

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace corvane::analytics {

// One stored usage hit.
struct Hit {
  std::int64_t id = -1;         // the store's row id; -1 until stored
  std::string version;          // protocol version, "1"
  std::string url;              // the encoded parameter list
  std::uint64_t timestamp = 0;  // milliseconds since 1970-01-01 UTC when the hit was built
};

// A place in the order hits are fetched in: by timestamp, then by id.
struct HitPosition {
  std::uint64_t timestamp = 0;
  std::int64_t id = std::numeric_limits<std::int64_t>::max();  // past every hit of that stamp
};

class DataStore {
 public:
  virtual ~DataStore() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  virtual bool Clear() = 0;
  virtual int TotalCount() = 0;
  virtual bool DeleteHit(std::int64_t id) = 0;
  virtual bool DeleteAllHits() = 0;
  virtual bool PutHit(const Hit& hit) = 0;
  virtual bool PutHits(const std::vector<Hit>& hits) = 0;
  virtual std::int32_t HitCount() = 0;
  // At most limit hits stamped later than after, oldest first.
  virtual std::vector<Hit> FetchHits(std::uint64_t after, std::int32_t limit) = 0;
  // At most limit hits that come after the position, in (timestamp, id) order.
  virtual std::vector<Hit> FetchHitsAfter(const HitPosition& after, std::int32_t limit) = 0;
  virtual bool DeleteAllProperties() = 0;
  virtual bool SetProperty(const std::string& key, const std::string& value) = 0;
  virtual std::string GetProperty(const std::string& key) = 0;
  virtual std::map<std::string, std::string> GetAllProperties() = 0;
  virtual std::int32_t PropertyCount() = 0;
};

// The client id of this installation: the stored "clientID", or a new random UUID stored now.
// Instances of the process that share a store file never make two at once.
std::string GetClientId(DataStore& store);

}  // namespace corvane::analytics
