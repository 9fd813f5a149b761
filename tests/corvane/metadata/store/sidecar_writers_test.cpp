// Two writers of one XML sidecar in one process (two plug-in instances editing one track): each
// write loads the sidecar, changes its own fields and saves it whole, so neither may lose the
// other's field.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "corvane/metadata/xml_file.h"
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

TEST(SidecarWriters, TwoWritersOfOneSidecarKeepEachOthersFields) {
  corvane::test::TempDir dir;
  const std::string path = dir / "Metadata/a.mp3.xml";
  constexpr int kRounds = 150;
  Rounds rounds;
  bool saved[2] = {true, true};
  int lostRounds = 0;
  const auto writer = [&](int which) {
    for (int i = 0; i < kRounds; ++i) {
      rounds.Arrive();
      MetadataValues values;
      (which == 0 ? values.album : values.artist) = std::to_string(i);
      saved[which] = XmlFile(path).Write(values) && saved[which];
      rounds.Arrive();  // both writes of the round have landed
      if (which == 0) {
        MetadataValues read;
        const bool whole = XmlFile(path).Read(read) && read.album.Value() == std::to_string(i) &&
                           read.artist.Value() == std::to_string(i);
        if (!whole) ++lostRounds;
      }
    }
  };
  std::thread albums(writer, 0);
  std::thread artists(writer, 1);
  albums.join();
  artists.join();
  EXPECT_TRUE(saved[0] && saved[1]);
  EXPECT_EQ(lostRounds, 0) << "rounds in which one writer's field was lost, of " << kRounds;
}

}  // namespace
}  // namespace corvane::metadata
