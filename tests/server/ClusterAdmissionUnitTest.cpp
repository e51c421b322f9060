// The admission of cluster events alone: the bound on the link, the order, and who is told
// when, without a database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ClusterAdmission.h"

namespace zul {
namespace {
using server::ClusterAdmission;

struct Admission : ::testing::Test {
  void SetUp() override {
    events.SetBound(3);
    events.Open([this](QByteArray p) { link.push_back(p.toStdString()); });
  }
  void PublishAll(int from, int to) {
    for (int i = from; i < to; ++i) events.Publish(QByteArray::number(i));
  }
  std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> r;
    for (int i = from; i < to; ++i) r.push_back(std::to_string(i));
    return r;
  }
  ClusterAdmission events;
  std::vector<std::string> link;  // what the link was handed, in order
};

TEST_F(Admission, TheLinkHoldsAtMostTheBoundAndTheRestFollowInOrder) {
  PublishAll(0, 10);
  EXPECT_EQ(link, Range(0, 3));
  EXPECT_EQ(events.InLink(), 3u);
  EXPECT_EQ(events.Waiting(), 7u);
  EXPECT_FALSE(events.HasRoom());
  events.Sent(2);
  EXPECT_EQ(link, Range(0, 5));
  events.Sent(9);  // more than it was handed: not believed
  EXPECT_EQ(link, Range(0, 5));
  events.Sent(5);
  EXPECT_EQ(link, Range(0, 8));
  events.Sent(8);
  EXPECT_EQ(link, Range(0, 10));
  events.Sent(10);
  EXPECT_EQ(events.InLink(), 0u);
  EXPECT_TRUE(events.HasRoom());
}

TEST_F(Admission, AWaiterIsToldFromTheLinksReportOnceItsEventIsHandedOver) {
  PublishAll(0, 3);
  const uint64_t mine = events.Publish("mine");
  ASSERT_FALSE(events.Handed(mine));
  std::vector<std::string> told;
  events.WhenHanded(mine, [&] { told.push_back("handed"); });
  events.WhenRoom([&] { told.push_back("room"); });
  // Published meanwhile by someone else: handed over at once once there is room, but the
  // waiters hear of it only from the link's report.
  EXPECT_TRUE(told.empty());
  events.Sent(1);
  EXPECT_EQ(told, (std::vector<std::string>{"handed"}));
  events.Sent(2);
  EXPECT_EQ(told, (std::vector<std::string>{"handed", "room"}));
  // Already handed over, or room already: at once.
  events.WhenHanded(mine, [&] { told.push_back("again"); });
  events.WhenRoom([&] { told.push_back("now"); });
  EXPECT_EQ(told, (std::vector<std::string>{"handed", "room", "again", "now"}));
}

TEST_F(Admission, AWaiterThatPublishesIsNotToldAgainInsideItsOwnTurn) {
  PublishAll(0, 3);
  const uint64_t first = events.Publish("a");
  const uint64_t second = events.Publish("b");
  std::vector<std::string> told;
  events.WhenHanded(first, [&] {
    told.push_back("first");
    events.Publish("from first");  // a resumed connection's next command
    EXPECT_EQ(told.size(), 1u);
  });
  events.WhenHanded(second, [&] { told.push_back("second"); });
  events.Sent(2);
  EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(link, (std::vector<std::string>{"0", "1", "2", "a", "b"}));
  events.Sent(3);
  EXPECT_EQ(link.back(), "from first");
}

TEST_F(Admission, CloseHandsEverythingOverAndForgetsTheWaiters) {
  PublishAll(0, 6);
  bool told = false;
  events.WhenRoom([&] { told = true; });
  events.Close();
  EXPECT_EQ(link, Range(0, 6));
  events.Sent(6);
  EXPECT_FALSE(told);
  events.Publish("after");  // no link any more: nowhere to go
  EXPECT_EQ(link.size(), 6u);
}

}  // namespace
}  // namespace zul
