// The client over a real store file, read back with the sqlite3 tool: one tracker per id, the
// installation's client id, and the closing hits stored as the client goes.
#include "corvane/network/analytics/analytics.h"

#include <gtest/gtest.h>

#include <memory>

#include "analytics_test_support.h"

namespace corvane::analytics::test {
namespace {

// Drives Analytics clients against a store file whose path is the base path plus ".gai", then
// checks the rows with SQL instead of asking the client. SetUp stores a client id first, so
// clients from MakeClient find one waiting, while the new-installation test uses a folder of its
// own. Closing hits are written when a client is destroyed, so a test resets the client before it
// reads Urls. A tracker whose closing hit is not wanted has to be disabled before that.
constexpr char kCid[] = "6f9619ff-8b86-4d01-b42d-00cf4fc964ff";

class AnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation's client id, as an earlier start stored it.
    DataStoreSqlite store(base_ + ".gai");
    ASSERT_TRUE(store.Open());
    ASSERT_TRUE(store.SetProperty("clientID", kCid));
  }
  std::unique_ptr<Analytics> MakeClient() {
    return std::make_unique<Analytics>("Corvane Trove", "1.4.0.61", base_, "", 120.0,
                                       SystemFacts{"0x0", "en-US"});
  }
  std::string Urls() { return Sqlite(base_ + ".gai", "SELECT url FROM hits ORDER BY id;"); }

  corvane::test::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it. It carries no extension; the tests
  // add ".gai" themselves.
  std::string base_ = dir_ / "Corvane Trove";
};

TEST_F(AnalyticsTest, FirstEventOfATrackerStartsTheSessionAndTheClientClosesIt) {
  auto client = MakeClient();
  // There is no default tracker until GetTracker has made one. The first one made takes the role,
  // and a later id does not displace it.
  EXPECT_EQ(client->GetDefaultTracker(), nullptr);
  Tracker* tracker = client->GetTracker("UA-00000000-1");
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(client->GetDefaultTracker(), tracker);
  EXPECT_EQ(client->GetTracker("UA-00000000-1"), tracker);
  Tracker* other = client->GetTracker("UA-00000000-2");
  EXPECT_NE(other, tracker);
  EXPECT_EQ(client->GetDefaultTracker(), tracker);
  EXPECT_EQ(tracker->GetClientId(), kCid);
  EXPECT_EQ(other->GetClientId(), kCid);
  // Otherwise this tracker would add a closing hit of its own, and the count below would be 4
  // instead of 3.
  other->Disable();

  const std::string cid = kCid;
  EXPECT_TRUE(tracker->SendEvent("DAW", "Name", "a b&c", -1, {{1, cid}}, {}));
  EXPECT_TRUE(tracker->SendEvent("DAW", "Name", "x", -1, {{1, cid}}, {}));
  client.reset();
  // Only the first event carries sc=start, and the value of -1 leaves "ev" out of both events.
  EXPECT_EQ(Urls(), "an=Corvane%20Trove&av=1.4.0.61&cd1=" + cid + "&cid=" + cid +
                        "&ea=Name&ec=DAW&el=a%20b%26c&sc=start&sr=0x0&t=event"
                        "&tid=UA-00000000-1&ul=en-US&v=1\n"
                        "an=Corvane%20Trove&av=1.4.0.61&cd1=" +
                        cid + "&cid=" + cid +
                        "&ea=Name&ec=DAW&el=x&sr=0x0&t=event&tid=UA-00000000-1&ul=en-US&v=1\n"
                        "an=Corvane%20Trove&av=1.4.0.61&cd=exit&cid=" +
                        cid + "&sc=end&sr=0x0&t=appview&tid=UA-00000000-1&ul=en-US&v=1\n");
  EXPECT_EQ(Sqlite(base_ + ".gai", "SELECT COUNT(*), MIN(version), MAX(version) FROM hits;"),
            "3|1|1\n");
}

TEST_F(AnalyticsTest, ANewInstallationGetsOneClientIdForEveryTracker) {
  // SetUp has already stored an id under dir_, so the test needs a second folder to see one being
  // made.
  corvane::test::TempDir dir;
  Analytics client("Corvane Trove", "1.4.0.61", dir / "fresh", "");
  const std::string cid = client.GetTracker("UA-1")->GetClientId();
  EXPECT_EQ(cid.size(), 36u);
  EXPECT_EQ(client.GetTracker("UA-2")->GetClientId(), cid);
  EXPECT_EQ(Sqlite(dir / "fresh.gai", "SELECT key, value FROM properties;"),
            "clientID|" + cid + "\n");
  client.GetTracker("UA-1")->Disable();
  client.GetTracker("UA-2")->Disable();
}

TEST_F(AnalyticsTest, DryRunStoresNothingAndAnUnopenableStoreFailsTheSend) {
  {
    // The block ends the client while dry run is still set, so its closing hit is covered by the
    // check on Urls too.
    auto client = MakeClient();
    client->GetDispatcher()->SetDryRun(true);
    EXPECT_TRUE(client->GetTracker("UA-1")->SendEvent("c", "a", "l", -1, {}, {}));
  }  // the closing hit runs dry as well
  EXPECT_EQ(Urls(), "");

  // SQLite creates a missing file but not its missing parent folders, so this store cannot be
  // opened.
  Analytics nowhere("Corvane Trove", "1.4.0.61", dir_ / "missing/folder/x", "");
  Tracker* tracker = nowhere.GetTracker("UA-1");
  EXPECT_FALSE(tracker->SendEvent("c", "a", "l", -1, {}, {}));
  tracker->Disable();
}

}  // namespace
}  // namespace corvane::analytics::test
