// The dispatcher's posts, called on the test's thread while periodic dispatch is off.
#include "corvane/network/analytics/dispatcher.h"

#include <rapidjson/document.h>

#include <regex>

#include "analytics_test_support.h"
#include "corvane/core/system_version.h"
#include "dispatcher_test_support.h"

namespace corvane::analytics::test {
namespace {

// Checks what a Dispatcher sends and what it leaves in the store, using the collector's log as the
// record of requests. A test stores hits, calls Dispatch itself, then compares the lines from
// Posted, which ParsePost turns into a Post, with the rows left in store_. Accepted hits are
// deleted; refused or unanswered ones stay but are not tried again by the same dispatcher. A
// second dispatcher on the same store posts only after the first has been destroyed, so the tests
// reset one before they use the next.
struct Post {
  std::string method, path, body;
  std::map<std::string, std::string> headers;
};

// Each log line is a JSON object whose "headers" is an array of name and value pairs. They are
// folded into a map, so a repeated name keeps its last value.
Post ParsePost(const std::string& line) {
  rapidjson::Document json;
  json.Parse(line.c_str());
  Post post;
  post.method = json["method"].GetString();
  post.path = json["path"].GetString();
  post.body = json["body"].GetString();
  for (const auto& pair : json["headers"].GetArray())
    post.headers[pair[0].GetString()] = pair[1].GetString();
  return post;
}

// The queue time a posted body carries; -1 when the body has another form.
long long QueueTime(const std::string& body, const std::string& url) {
  std::smatch match;
  // Puts a backslash before each "&" and "=" of the url, so "n=1&a" becomes "n\=1\&a". Other
  // characters with a meaning in a regular expression are not escaped, so urls passed here should
  // do without them.
  const std::regex form(std::regex_replace(url, std::regex("[&=]"), "\\$&") +
                        "&qt=(\\d+)&z=(\\d+)");
  if (!std::regex_match(body, match, form)) return -1;
  // "z" differs between posts, so only its upper bound is checked.
  if (std::stoll(match[2]) > 32767) return -1;
  return std::stoll(match[1]);
}

using DispatcherTest = DispatcherBench;

TEST_F(DispatcherTest, PostsEachHitToCollectWithItsHeaders) {
  auto dispatcher = MakeDispatcher();
  // The injected clock stands at kNow, so a stamp 5000 ms earlier must give a queue time of
  // exactly 5000.
  ASSERT_TRUE(dispatcher->StoreHit(MakeHit("v=1&t=event&ec=Load", kNow - 5000)));
  dispatcher->Dispatch();
  const std::vector<std::string> posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const Post post = ParsePost(posted[0]);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/collect");
  int major = 0, minor = 0;
  // The agent names the version of the system the test runs on, so the expected text is built from
  // the same call.
  GetSystemVersion(major, minor);
  const std::string agent = "GAI++/1.0 (U; Windows NT " + std::to_string(major) + "." +
                            std::to_string(minor) + "; Win64; x64)";
  EXPECT_EQ(dispatcher->GetUserAgent(), agent);
  EXPECT_EQ(post.headers.at("Host"), "collect.test");
  EXPECT_EQ(post.headers.at("User-Agent"), agent);
  EXPECT_EQ(post.headers.at("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_EQ(QueueTime(post.body, "v=1&t=event&ec=Load"), 5000);
  EXPECT_EQ(store_.HitCount(), 0);
}

TEST_F(DispatcherTest, AcceptedHitsGoAndRefusedOnesWaitForTheNextDispatcher) {
  auto dispatcher = MakeDispatcher();
  // Each url names the status it should be answered with: 200 and 302 count as accepted, 404 and
  // 500 as refused.
  for (const char* status : {"200", "302", "404", "500"})
    dispatcher->StoreHit(MakeHit(std::string("n=1&status=") + status, kNow - 100));
  dispatcher->Dispatch();
  EXPECT_EQ(Posted().size(), 4u);
  std::vector<std::string> left;
  for (const Hit& hit : store_.FetchHits(0, 10)) left.push_back(hit.url);
  EXPECT_EQ(left, (std::vector<std::string>{"n=1&status=404", "n=1&status=500"}));
  dispatcher->Dispatch();
  EXPECT_EQ(Posted().size(), 4u);  // not posted again by this dispatcher
  dispatcher.reset();
  MakeDispatcher()->Dispatch();
  // The new dispatcher starts from the oldest stored hit and tries the two refused ones again: 4 +
  // 2 posts.
  EXPECT_EQ(Posted().size(), 6u);
  EXPECT_EQ(store_.HitCount(), 2);
}

TEST_F(DispatcherTest, ARefusedConnectionKeepsTheHit) {
  // The port override points the collection host at a port where nobody listens, so the connection
  // itself fails and the collector logs nothing.
  auto dispatcher = MakeDispatcher(kCollectionHost, corvane::test::FindClosedPort());
  dispatcher->StoreHit(MakeHit("n=refused", kNow));
  dispatcher->Dispatch();
  EXPECT_EQ(store_.HitCount(), 1);
  dispatcher.reset();
  MakeDispatcher()->Dispatch();
  EXPECT_EQ(Posted().size(), 1u);
  EXPECT_EQ(store_.HitCount(), 0);
}

TEST_F(DispatcherTest, ATimedOutPostKeepsTheHit) {
  // The collector holds its first answer past the request's 30 s limit.
  auto dispatcher = MakeDispatcher();
  // Only the first answer is held back, for 35 s, so the retry by the second dispatcher is
  // answered in time.
  dispatcher->StoreHit(MakeHit("n=slow&sleep_once=35000", kNow));
  dispatcher->Dispatch();
  // The collector logged the request although its answer came too late; the hit must stay, since
  // its acceptance was never seen.
  EXPECT_EQ(Posted().size(), 1u);
  EXPECT_EQ(store_.HitCount(), 1);
  dispatcher->Dispatch();
  EXPECT_EQ(Posted().size(), 1u);
  dispatcher.reset();
  MakeDispatcher()->Dispatch();
  EXPECT_EQ(Posted().size(), 2u);
  EXPECT_EQ(store_.HitCount(), 0);
}

TEST_F(DispatcherTest, ThousandAndOneHitsGoOutOverTwoDispatches) {
  // Closed while the sqlite3 tool writes the rows, and opened again before a dispatcher uses it.
  store_.Close();
  Sqlite(dir_ / "Corvane Trove.gai",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)"
         " INSERT INTO hits(version, url, timestamp) SELECT '1', 'status=404&n=' || i, "
         "1699999000000 + i FROM n;\n");
  ASSERT_TRUE(store_.Open());
  auto dispatcher = MakeDispatcher();
  // Refused hits stay, so no deletion syncs the file 1001 times.
  dispatcher->Dispatch();
  EXPECT_EQ(Posted().size(), 1000u);
  // One dispatch posts at most 1000 hits, so the second has a single hit left and the third none.
  dispatcher->Dispatch();
  const std::vector<std::string> posted = Posted();
  ASSERT_EQ(posted.size(), 1001u);
  // QueueTime returns -1 for a body of another form, so any other result shows that the last post
  // was hit 1001.
  EXPECT_GE(QueueTime(ParsePost(posted.back()).body, "status=404&n=1001"), 0);
  dispatcher->Dispatch();
  EXPECT_EQ(Posted().size(), 1001u);
  EXPECT_EQ(store_.HitCount(), 1001);
}

TEST_F(DispatcherTest, QueueTimeIsCappedAtFourHours) {
  auto dispatcher = MakeDispatcher();
  dispatcher->StoreHit(MakeHit("n=recent", kNow - 5000));
  dispatcher->StoreHit(MakeHit("n=old", kNow - 5ull * 3600 * 1000));
  // A stamp ahead of the clock has no sensible age; it is sent with the cap, 4 * 3600 * 1000 =
  // 14400000 ms, as the five-hour-old hit is.
  dispatcher->StoreHit(MakeHit("n=future", kNow + 60000));
  dispatcher->Dispatch();
  std::map<std::string, long long> queueTimes;
  for (const std::string& line : Posted()) {
    const std::string body = ParsePost(line).body;
    for (const char* url : {"n=recent", "n=old", "n=future"})
      if (body.rfind(std::string(url) + "&", 0) == 0) queueTimes[url] = QueueTime(body, url);
  }
  EXPECT_EQ(queueTimes, (std::map<std::string, long long>{
                            {"n=future", 14400000}, {"n=old", 14400000}, {"n=recent", 5000}}));
}

TEST_F(DispatcherTest, DryRunStoresNothingAndPostsNothing) {
  auto dispatcher = MakeDispatcher();
  dispatcher->StoreHit(MakeHit("n=before", kNow));
  dispatcher->SetDryRun(true);
  // Dry run reports success for a hit it drops, so callers see no difference.
  EXPECT_TRUE(dispatcher->StoreHit(MakeHit("n=during", kNow)));
  EXPECT_EQ(store_.HitCount(), 1);
  dispatcher->Dispatch();
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(store_.HitCount(), 1);
  dispatcher->SetDryRun(false);
  dispatcher->Dispatch();
  // The one post is "n=before", stored ahead of the dry run and left untouched by it.
  EXPECT_EQ(Posted().size(), 1u);
}

TEST_F(DispatcherTest, AnEmptyHostStoresButPostsNothing) {
  auto dispatcher = MakeDispatcher("");
  EXPECT_TRUE(dispatcher->StoreHit(MakeHit("n=kept", kNow)));
  dispatcher->Dispatch();
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(store_.HitCount(), 1);
}

TEST_F(DispatcherTest, OneInstanceOfTheProcessPosts) {
  auto first = MakeDispatcher();
  auto second = MakeDispatcher();
  first->Dispatch();  // claims the process's dispatch
  second->StoreHit(MakeHit("n=shared", kNow));
  second->Dispatch();
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(store_.HitCount(), 1);
  // Both dispatchers share store_, so the one holding the claim also posts the hit stored through
  // the other.
  first->Dispatch();
  EXPECT_EQ(Posted().size(), 1u);
  second->StoreHit(MakeHit("n=later", kNow + 1));
  first.reset();  // the claim passes to the next instance that dispatches
  second->Dispatch();
  EXPECT_EQ(Posted().size(), 2u);
  EXPECT_EQ(store_.HitCount(), 0);
}

TEST_F(DispatcherTest, StoreHitReopensAClosedStore) {
  auto dispatcher = MakeDispatcher();
  // The dispatcher does not own the store, so it can find it closed at any call; StoreHit has to
  // open it again instead of losing the hit.
  store_.Close();
  EXPECT_TRUE(dispatcher->StoreHit(MakeHit("n=reopened", kNow)));
  EXPECT_TRUE(store_.IsOpen());
  EXPECT_EQ(store_.HitCount(), 1);
}

}  // namespace
}  // namespace corvane::analytics::test
