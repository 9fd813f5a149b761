// The tracker's hits as a hit store receives them: parameters, their encoding and order, the
// session control, frozen identity, required keys and the closing hit.
#include "corvane/network/analytics/tracker_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/network/analytics/dispatcher.h"

namespace corvane::analytics {
namespace {

// Feeds TrackerImpl a store that only records, so each hit can be compared as the exact url handed
// over, with no file or network involved. The Send calls build the parameters, the tracker adds
// its identity and session control, and the result reaches RecordingStore. The first hit starts
// the session and fixes the identity, so the order of calls within a test matters. Destroying an
// enabled tracker stores one more hit, which is why tests clear the record, disable the tracker or
// expect that hit.
constexpr char kCid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kTid[] = "UA-00000000-1";

class RecordingStore : public HitStore {
 public:
  // Records the hit before answering, so refused hits can be counted as attempts too.
  bool StoreHit(const Hit& hit) override {
    hits.push_back(hit);
    return accept;
  }
  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const Hit& hit : hits) urls.push_back(hit.url);
    return urls;
  }
  std::vector<Hit> hits;
  bool accept = true;
};

class TrackerImplTest : public ::testing::Test {
 protected:
  // The tracker keeps using store_ up to its destructor, where the closing hit is stored. Trackers
  // are locals of a test body, so they end before the fixture's store does.
  std::unique_ptr<TrackerImpl> MakeTracker(const std::string& clientId = kCid) {
    return std::make_unique<TrackerImpl>(&store_, clientId, kTid, "Corvane Trove", "1.4.0.61",
                                         SystemFacts{"1920x1080", "de-AT"});
  }
  // The parameters every hit of these trackers carries, before and after the hit's own.
  static std::string Head() { return std::string("an=Corvane%20Trove&av=1.4.0.61"); }
  // Stops right after "t=", so the caller appends the hit type and whatever sorts behind it.
  static std::string Tail() { return "sr=1920x1080&t="; }

  RecordingStore store_;
};

TEST_F(TrackerImplTest, EventsCarryTheirParametersInKeyOrderAndStartTheSessionOnce) {
  auto tracker = MakeTracker();
  const std::uint64_t before = Dispatcher::SystemMilliseconds();
  // The numbered maps become "cd" and "cm" parameters: {1, kCid} is written as cd1 and {2, "7"} as
  // cm2. A value of -1 means no "ev" at all, while 0 in the next event is a real value and is
  // sent.
  EXPECT_TRUE(tracker->SendEvent("DAW", "Name", "a b&c", -1, {{1, kCid}}, {}));
  EXPECT_TRUE(
      tracker->SendEvent("Project", "Load audio file", "\xC3\xA9t\xC3\xA9", 0, {}, {{2, "7"}}));
  // Empty category and label are still written, as "ec=" and "el=".
  EXPECT_TRUE(tracker->SendEvent("", "Empty", "", 42, {}, {}));
  ASSERT_EQ(store_.hits.size(), 3u);
  const std::string cid = kCid;
  EXPECT_EQ(store_.hits[0].url, Head() + "&cd1=" + cid + "&cid=" + cid +
                                    "&ea=Name&ec=DAW&el=a%20b%26c&sc=start&sr=1920x1080&t=event"
                                    "&tid=UA-00000000-1&ul=de-AT&v=1");
  EXPECT_EQ(store_.hits[1].url, Head() + "&cid=" + cid +
                                    "&cm2=7&ea=Load%20audio%20file&ec=Project&el=%C3%A9t%C3%A9"
                                    "&ev=0&sr=1920x1080&t=event&tid=UA-00000000-1&ul=de-AT&v=1");
  EXPECT_EQ(store_.hits[2].url, Head() + "&cid=" + cid +
                                    "&ea=Empty&ec=&el=&ev=42&sr=1920x1080&t=event"
                                    "&tid=UA-00000000-1&ul=de-AT&v=1");
  for (const Hit& hit : store_.hits) {
    // A hit has no row id until a store gives it one; -1 stands for that.
    EXPECT_EQ(hit.id, -1);
    EXPECT_EQ(hit.version, "1");
    EXPECT_GE(hit.timestamp, before);
    EXPECT_LE(hit.timestamp, Dispatcher::SystemMilliseconds());
  }
}

TEST_F(TrackerImplTest, IdentityIsFrozenByTheFirstHitWhileOtherSettersKeepWriting) {
  auto tracker = MakeTracker();
  tracker->SetAppVersion("");  // ignored: empty
  tracker->SetAppId("com.corvane.trove");
  // The referrer is not part of the identity: unlike the app id set just before, it can still
  // change after the first hit.
  tracker->SetReferrer("first");
  EXPECT_EQ(tracker->GetAppVersion(), "1.4.0.61");
  EXPECT_EQ(tracker->GetClientId(), kCid);
  EXPECT_EQ(tracker->GetTrackingId(), kTid);
  // This first hit freezes app name, version, app id, client id and tracking id. The setters for
  // these that follow are ignored.
  tracker->SendEvent("c", "a", "l", -1, {}, {});
  tracker->SetAppVersion("2.0");
  tracker->SetAppName("Other");
  tracker->SetAppId("other");
  tracker->SetClientId("other");
  tracker->SetTrackingId("UA-1");
  tracker->SetReferrer("second");
  // Unlike the app version, an empty campaign name is taken and sent as "cn=".
  tracker->SetCampaignName("");
  tracker->SetViewportSize("800x600");
  EXPECT_EQ(tracker->GetAppVersion(), "1.4.0.61");
  EXPECT_EQ(tracker->GetAppName(), "Corvane Trove");
  EXPECT_EQ(tracker->GetAppId(), "com.corvane.trove");
  EXPECT_EQ(tracker->GetClientId(), kCid);
  EXPECT_EQ(tracker->GetTrackingId(), kTid);
  EXPECT_EQ(tracker->GetReferrer(), "second");
  tracker->SendEvent("c", "a", "l", -1, {}, {});
  ASSERT_EQ(store_.hits.size(), 2u);
  EXPECT_NE(store_.hits[0].url.find("aid=com.corvane.trove&an=Corvane%20Trove&av=1.4.0.61&"),
            std::string::npos);
  EXPECT_NE(store_.hits[0].url.find("&dr=first&"), std::string::npos);
  const std::string& second = store_.hits[1].url;
  EXPECT_NE(second.find("aid=com.corvane.trove&an=Corvane%20Trove&av=1.4.0.61&"),
            std::string::npos);
  EXPECT_NE(second.find("&cn=&dr=second&ea="), std::string::npos);
  // "v=1" closes the url even behind "vp", which plain key order would place after it.
  EXPECT_NE(second.find("&vp=800x600&v=1"), std::string::npos);
}

TEST_F(TrackerImplTest, AnonymizeIpAndStoredNumbers) {
  auto tracker = MakeTracker();
  EXPECT_FALSE(tracker->GetAnonymizeIp());
  tracker->SetAnonymizeIp(true);
  EXPECT_TRUE(tracker->GetAnonymizeIp());
  tracker->SendEvent("c", "a", "l", -1, {}, {});
  // Switching it off removes the parameter; the next hit does not carry "aip=0".
  tracker->SetAnonymizeIp(false);
  EXPECT_FALSE(tracker->GetAnonymizeIp());
  tracker->SendEvent("c", "a", "l", -1, {}, {});
  ASSERT_EQ(store_.hits.size(), 2u);
  EXPECT_EQ(store_.hits[0].url.rfind("aip=1&an=", 0), 0u);
  EXPECT_EQ(store_.hits[1].url.find("aip"), std::string::npos);
  EXPECT_EQ(tracker->GetValueB(), 30.0);
  tracker->SetValueA(1.5);
  tracker->SetValueB(2.5);
  EXPECT_EQ(tracker->GetValueA(), 1.5);
  EXPECT_EQ(tracker->GetValueB(), 2.5);
}

TEST_F(TrackerImplTest, AnEmptyClientIdStoresNothing) {
  auto tracker = MakeTracker("");
  EXPECT_FALSE(tracker->SendEvent("c", "a", "l", -1, {}, {}));
  EXPECT_FALSE(tracker->SendView("screen", {}, {}));
  tracker.reset();  // nor a closing hit
  EXPECT_TRUE(store_.hits.empty());
}

TEST_F(TrackerImplTest, AHitMissingARequiredKeyIsNotStoredAndStillEndsTheNextHitParameters) {
  struct Case {
    int type;
    Parameters complete;
  };
  // Each entry lists exactly the keys its type requires. The loops take one away at a time, which
  // gives 1 + 2 + 2 + 6 + 2 + 4 + 3 = 20 cases.
  const std::vector<Case> cases = {
      {kAppViewHit, {{"cd", "v"}}},
      {kEventHit, {{"ec", "c"}, {"ea", "a"}}},
      {kTransactionHit, {{"ti", "1"}, {"ta", "shop"}}},
      {kItemHit, {{"ti", "1"}, {"in", "n"}, {"ic", "s"}, {"iv", "v"}, {"iq", "2"}, {"ip", "1.0"}}},
      {kExceptionHit, {{"exd", "d"}, {"exf", "0"}}},
      {kTimingHit, {{"utc", "c"}, {"utt", "1"}, {"utv", "v"}, {"utl", "l"}}},
      {kSocialHit, {{"sn", "n"}, {"sa", "a"}, {"st", "t"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [missing, unused] : c.complete) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " without " + missing);
      store_.hits.clear();
      // A new tracker for each case, so the incomplete hit is the first of its session and is the
      // one that holds "sc" = "start".
      auto tracker = MakeTracker();
      Parameters parameters = c.complete;
      parameters.erase(missing);
      EXPECT_FALSE(tracker->Send(c.type, parameters));
      EXPECT_TRUE(store_.hits.empty());
      // The lost "sc" = "start" is not repeated.
      EXPECT_TRUE(tracker->Send(c.type, c.complete));
      ASSERT_EQ(store_.hits.size(), 1u);
      EXPECT_EQ(store_.hits[0].url.find("sc="), std::string::npos);
      tracker->Disable();
    }
  }
  // Unknown types build nothing either; a present key with an empty value counts.
  auto tracker = MakeTracker();
  store_.hits.clear();
  EXPECT_FALSE(tracker->Send(7, {{"cd", "v"}}));
  EXPECT_FALSE(tracker->Send(-1, {{"cd", "v"}}));
  EXPECT_TRUE(tracker->Send(kAppViewHit, {{"cd", ""}}));
  ASSERT_EQ(store_.hits.size(), 1u);
  EXPECT_NE(store_.hits[0].url.find("cd=&cid="), std::string::npos);
  // The two sends of unknown type have already used up the session start, just as the incomplete
  // hits did.
  EXPECT_EQ(store_.hits[0].url.find("sc="), std::string::npos);
  tracker->Disable();
}

TEST_F(TrackerImplTest, EveryHitTypeWritesItsParameters) {
  auto tracker = MakeTracker();
  EXPECT_FALSE(tracker->SendView("", {}, {}));  // changes nothing: "sc" stays for the next hit
  EXPECT_TRUE(tracker->SendView("Main", {{3, "x"}}, {}));
  EXPECT_TRUE(tracker->SendException(true, "bad file"));
  // Floating-point numbers are written with six decimals, so 1.25 arrives as 1.250000; the item
  // prices below follow the same form.
  EXPECT_TRUE(tracker->SendTiming("Load", 1.25, "decode", "mp3"));
  EXPECT_TRUE(tracker->SendSocial("net", "like", "pad"));
  EXPECT_FALSE(tracker->SendTransaction(nullptr));
  // Becomes one transaction hit and one hit per item, here 1 + 2 = 3, with "ti" tying the items to
  // their transaction. An item's fields arrive as ic, in, iv, ip and iq, in that order.
  const Transaction transaction{
      "T-1", "shop", {{"S1", "Pad pack", "sounds", 2.5, 3}, {"S2", "Kit", "sounds", 10.0, 1}}};
  EXPECT_TRUE(tracker->SendTransaction(&transaction));
  const std::string cid = std::string("&cid=") + kCid + "&";
  const std::string end = "&tid=UA-00000000-1&ul=de-AT&v=1";
  const std::vector<std::string> expected = {
      Head() + "&cd=Main&cd3=x" + cid + "sc=start&" + Tail() + "appview" + end,
      Head() + cid + "exd=bad%20file&exf=1&" + Tail() + "exception" + end,
      Head() + cid + Tail() +
          "timing&tid=UA-00000000-1&ul=de-AT&utc=Load&utl=mp3&utt=1.250000&utv=decode&v=1",
      Head() + cid + "sa=like&sn=net&sr=1920x1080&st=pad&t=social" + end,
      Head() + cid + Tail() + "transaction&ta=shop&ti=T-1" + end,
      Head() + cid + "ic=S1&in=Pad%20pack&ip=2.500000&iq=3&iv=sounds&" + Tail() + "item&ti=T-1" +
          end,
      Head() + cid + "ic=S2&in=Kit&ip=10.000000&iq=1&iv=sounds&" + Tail() + "item&ti=T-1" + end,
  };
  // Comparing the whole list also shows that the refused empty view and null transaction left no
  // hit behind.
  EXPECT_EQ(store_.Urls(), expected);
  tracker->Disable();
}

TEST_F(TrackerImplTest, ATransactionIsStoredOnlyWhenEveryHitIs) {
  auto tracker = MakeTracker();
  store_.accept = false;
  const Transaction transaction{
      "T-1", "shop", {{"S1", "a", "b", 1.0, 1}, {"S2", "c", "d", 2.0, 2}}};
  // The result is false when hits are refused, yet a refusal does not stop the rest from being
  // tried: 1 transaction and 2 items make the 3 recorded hits.
  EXPECT_FALSE(tracker->SendTransaction(&transaction));
  EXPECT_EQ(store_.hits.size(), 3u);  // every hit attempted
  tracker->Disable();
}

TEST_F(TrackerImplTest, AnEnabledTrackerClosesItsSessionAndADisabledOneSendsNothing) {
  auto tracker = MakeTracker();
  tracker->SendEvent("c", "a", "l", -1, {}, {});
  tracker.reset();
  ASSERT_EQ(store_.hits.size(), 2u);
  // The closing hit is a view named "exit" with sc=end. It carries the same identity as the event
  // before it.
  EXPECT_EQ(store_.hits[1].url, Head() + "&cd=exit&cid=" + kCid + "&sc=end&" + Tail() +
                                    "appview&tid=UA-00000000-1&ul=de-AT&v=1");

  store_.hits.clear();
  auto disabled = MakeTracker();
  disabled->Disable();
  EXPECT_FALSE(disabled->SendEvent("c", "a", "l", -1, {}, {}));
  EXPECT_FALSE(disabled->SendView("v", {}, {}));
  // Even without items a transaction would produce one hit, so the empty record at the end covers
  // this call as well.
  const Transaction transaction{"T", "a", {}};
  EXPECT_FALSE(disabled->SendTransaction(&transaction));
  EXPECT_FALSE(disabled->SendException(false, "d"));
  EXPECT_FALSE(disabled->SendTiming("c", 1.0, "v", "l"));
  EXPECT_FALSE(disabled->SendSocial("n", "a", "t"));
  // Disabling also suppresses the closing hit, so the record stays empty after destruction.
  disabled.reset();
  EXPECT_TRUE(store_.hits.empty());
}

}  // namespace
}  // namespace corvane::analytics
