// Two writers of one XML sidecar in one process (two plug-in instances editing one track): each
// write loads the sidecar (or, for a new one, the track's tags), changes its own fields and saves
// it whole, so neither may lose the other's field.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/metadata/sidecar/read_fallback_serializer.h"
#include "corvane/metadata/sidecar/xml_file.h"
#include "support/temp_dir.h"

namespace corvane::metadata {
namespace {

// Lets two threads start each round together.
class Rounds {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int round = round_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++round_;
      next_.notify_all();
    } else {
      next_.wait(lock, [&] { return round_ != round; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable next_;
  int arrived_ = 0;
  int round_ = 0;
};

// Two threads write one field each, round after round, the rounds starting together; returns
// the rounds after which the sidecar lacked one of the two. afterRound runs between rounds.
int RoundsWithALostField(const std::string& path,
                         const std::function<std::unique_ptr<MetadataSerializer>()>& open,
                         const std::function<void()>& afterRound = {}) {
  constexpr int kRounds = 150;
  Rounds rounds;
  bool saved[2] = {true, true};
  int lostRounds = 0;
  const auto writer = [&](int which) {
    for (int i = 0; i < kRounds; ++i) {
      rounds.Arrive();
      MetadataValues values;
      (which == 0 ? values.album : values.artist) = std::to_string(i);
      saved[which] = open()->Write(values) && saved[which];
      rounds.Arrive();  // both writes of the round have landed
      if (which == 0) {
        MetadataValues read;
        const bool whole = XmlFile(path).Read(read) && read.album.Value() == std::to_string(i) &&
                           read.artist.Value() == std::to_string(i);
        if (!whole) ++lostRounds;
        if (afterRound) afterRound();
      }
    }
  };
  std::thread albums(writer, 0);
  std::thread artists(writer, 1);
  albums.join();
  artists.join();
  EXPECT_TRUE(saved[0] && saved[1]);
  return lostRounds;
}

TEST(SidecarWriters, TwoWritersOfOneSidecarKeepEachOthersFields) {
  corvane::test::TempDir dir;
  const std::string path = dir / "Metadata/a.mp3.xml";
  EXPECT_EQ(RoundsWithALostField(path, [&] { return std::make_unique<XmlFile>(path); }), 0);
}

// The first write of a sidecar is seeded with the track's tags: the second writer, which also
// found no sidecar, must not lay the tags' old values over the first writer's edit.
TEST(SidecarWriters, TwoFirstWritersOfASidecarKeepEachOthersFields) {
  corvane::test::TempDir dir;
  const std::string path = dir / "Metadata/a.mp3.xml";
  const std::string tags = dir / "tags.xml";
  MetadataValues tagged;
  tagged.album = "tag album";
  tagged.artist = "tag artist";
  ASSERT_TRUE(XmlFile(tags).Write(tagged));
  const auto open = [&]() -> std::unique_ptr<MetadataSerializer> {
    return std::make_unique<MetadataSerializerWithReadFallback>(std::make_unique<XmlFile>(path),
                                                                std::make_unique<XmlFile>(tags));
  };
  EXPECT_EQ(RoundsWithALostField(path, open, [&] { boost::filesystem::remove(path); }), 0);
}

}  // namespace
}  // namespace corvane::metadata
