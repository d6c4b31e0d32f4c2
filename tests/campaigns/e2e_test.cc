// The campaign engine end to end in mock mode, against the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace quillomar::campaigns {
namespace {

using nlohmann::json;
using quillomar::testing::eventually;
using quillomar::testing::expectBody;
using quillomar::testing::ServerOptions;
using quillomar::testing::ServerProcess;

class CampaignsEndToEnd : public ::testing::Test {
 protected:
  ServerProcess server{ServerOptions{.env = {{"WA_MOCK", "1"}}}};

  void addContact(const std::string& phone, const std::string& name) {
    auto r = server.post("/api/contacts", json{{"phone", phone}, {"name", name}}.dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  // A campaign with its gaps takes a while.
  static constexpr std::chrono::seconds kCampaign{30};
  static constexpr std::chrono::milliseconds kPoll{200};
};

TEST_F(CampaignsEndToEnd, ACampaignToMockNumbersCompletesAndTheRepliesFillTheInbox) {
  addContact("+60123456701", "Aminah");
  addContact("+60123456777", "Stopper");
  EXPECT_EQ(expectBody(server.get("/api/recipients"))["count"], 2);

  auto created = server.post("/api/campaigns", R"({"name":"Promo","body":"Hi {name}","gapSeconds":"3","tags":[]})");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 200) << created->body;
  EXPECT_EQ(expectBody(created), json({{"id", 1}, {"recipients", 2}}));

  json campaign;
  ASSERT_TRUE(eventually([&] {
    campaign = expectBody(server.get("/api/campaigns"))[0];
    return campaign["status"] == "done" && campaign["delivered"] == 2;
  }, kCampaign, kPoll)) << campaign.dump();
  EXPECT_EQ(campaign["sent"], 2);
  EXPECT_EQ(campaign["queued"], 0);

  json inbox;
  ASSERT_TRUE(eventually([&] {
    inbox = expectBody(server.get("/api/inbox"));
    return inbox["rows"].size() == 2;
  }, kCampaign, kPoll)) << inbox.dump();
  EXPECT_EQ(inbox["incoming"], 2);
  json stop = inbox["rows"][0]["body"] == "STOP" ? inbox["rows"][0] : inbox["rows"][1];
  json thanks = inbox["rows"][0]["body"] == "STOP" ? inbox["rows"][1] : inbox["rows"][0];
  EXPECT_EQ(stop["phone"], "60123456777");
  EXPECT_EQ(stop["opted_out"], "1");
  EXPECT_EQ(stop["done"], "1");
  EXPECT_EQ(stop["name"], "Stopper");
  EXPECT_EQ(thanks["done"], "0");
  EXPECT_EQ(expectBody(server.get("/api/recipients"))["count"], 1) << "the STOP opted the contact out";

  json report = expectBody(server.get("/api/reports"));
  EXPECT_EQ(report["summary"]["sent"], 2);
  EXPECT_EQ(report["summary"]["replied"], 2);
  EXPECT_EQ(report["summary"]["optedOut"], 1);
  EXPECT_EQ(report["daily"][29]["sent"], 2);
  EXPECT_EQ(report["campaigns"][0]["name"], "Promo");

  json messages = expectBody(server.get("/api/campaigns/1/messages"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["phone"], "60123456701");
  EXPECT_EQ(messages[0]["status"], "delivered");
  auto csv = server.get("/api/campaigns/1/export.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_NE(csv->get_header_value("Content-Disposition").find("campaign-1.csv"), std::string::npos);
  EXPECT_NE(csv->body.find("phone,name,status,error,sent_at_utc"), std::string::npos);

  // Answers: to the one who wrote, not twice in 3 seconds, never to the opted out.
  auto answer = [&](const std::string& phone) {
    return server.post("/api/inbox/reply", json{{"phone", phone}, {"text", "Thank you!"}}.dump());
  };
  auto first = answer("+60 12-345 6701");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  auto second = answer("60123456701");
  EXPECT_EQ(second->status, 429);
  EXPECT_EQ(expectBody(second)["error"], "Wait a few seconds between replies.");
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto opted = answer("60123456777");
  EXPECT_EQ(opted->status, 403);
  EXPECT_EQ(expectBody(opted)["error"], "This person has opted out. Quillomar does not message them again.");
  inbox = expectBody(server.get("/api/inbox"));
  int answers = 0;
  for (auto& row : inbox["rows"]) answers += row["direction"] == "out" && row["body"] == "Thank you!";
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(thanks["done"], "0");
  for (auto& row : inbox["rows"])
    if (row["id"] == thanks["id"]) EXPECT_EQ(row["done"], "1") << "answered, so dealt with";
  auto inboxCsv = server.get("/api/inbox.csv");
  ASSERT_TRUE(inboxCsv);
  EXPECT_NE(inboxCsv->get_header_value("Content-Disposition").find("inbox.csv"), std::string::npos);

  EXPECT_EQ(expectBody(server.post("/api/test-send", R"({"body":"Hello {name}"})")), json({{"to", "mock1"}}));
}

TEST_F(CampaignsEndToEnd, RoutesAnswerTheirErrorsAsJSON) {
  struct Case {
    std::string method, path, body;
    int status;
    json want;
  };
  std::vector<Case> cases = {
      {"POST", "/api/campaigns", "not json", 400, {{"error", "Invalid request"}}},
      {"POST", "/api/campaigns", R"({"name":"x","body":"y","ratePerMin":6})", 400, {{"error", "No contacts to send to"}}},
      {"POST", "/api/campaigns", R"({"name":"x","body":"y","ratePerMin":6,"sendFrom":"09:00","sendUntil":"09:00"})",
       400, {{"error", "The sending hours must start and end at different times"}}},
      {"POST", "/api/templates", R"({"name":"","body":"y"})", 400,
       {{"error", "Give the campaign a name and a message first"}}},
      {"POST", "/api/templates", R"({"name":"Promo","body":"y"})", 200, {{"replaced", false}}},
      {"POST", "/api/templates", R"({"name":"PROMO","body":"z"})", 200, {{"replaced", true}}},
      {"DELETE", "/api/templates/1", "", 200, {{"ok", true}}},
      {"GET", "/api/templates", "", 200, json::array()},
      {"POST", "/api/campaigns/7/pause", "", 200, {{"ok", true}}},
      {"POST", "/api/campaigns/7/resume", "", 200, {{"ok", true}}},
      {"POST", "/api/campaigns/7/retry", "", 200, {{"requeued", 0}}},
      {"DELETE", "/api/campaigns/7", "", 200, {{"ok", true}}},
      {"POST", "/api/inbox/done", "{}", 400, {{"error", "Nothing to mark"}}},
      {"POST", "/api/inbox/reply", R"({"phone":"60123456789","text":"hi"})", 403,
       {{"error", "You can only reply to someone who has written to this number."}}},
      {"POST", "/api/test-send", R"({"body":""})", 400, {{"error", "Write a message or attach a file first."}}},
      {"GET", "/api/campaigns/7/messages", "", 200, json::array()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = server.send(c.method, c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(expectBody(r), c.want);
  }
}

}  // namespace
}  // namespace quillomar::campaigns
