#pragma once
// A live service or package server with clients that log in, and ways to read what the
// friend commands brought them.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "LiveServer.h"

namespace zul::friends_test {
using namespace zul::client;
using test::LiveServer;

using Frames = std::vector<Frame>;

// Every message up to and including the first with `code`, keep-alives left out; each may
// take `timeoutMs` (a login's answers on a shared database take longer than the default).
inline Frames Until(Connection& c, uint8_t code, int timeoutMs = 3000) {
  Frames got;
  while (auto f = c.Next(timeoutMs)) {
    if (f->Code == 112) continue;
    got.push_back(*f);
    if (f->Code == code) return got;
  }
  ADD_FAILURE() << "no message " << int(code);
  return got;
}

// What was queued for the client before now: a command the server answers at once comes
// back behind it. Whatever an earlier command of another client queued for it is there too,
// once that client has had its answer (Settle the sender first).
inline Frames Settle(Connection& c) {
  EXPECT_TRUE(c.Send(OnlineList()));
  Frames got = Until(c, 212);
  if (!got.empty()) got.pop_back();
  Frames kept;
  for (Frame& f : got)
    if (f.Code != 251) kept.push_back(std::move(f));  // everybody's status broadcasts
  return kept;
}

inline std::vector<int> Codes(const Frames& frames) {
  std::vector<int> codes;
  for (const Frame& f : frames) codes.push_back(f.Code);
  return codes;
}

inline std::string Body(const Frame& f) { return std::string(f.Body.begin(), f.Body.end()); }

// A counted text of 161, 162, 164, 167, 168, 170.
inline std::string Counted(const Frame& f) { return f.Text(0); }

// The 16-bit-counted text of 156 and 169.
inline std::string Block16(const Frame& f) {
  EXPECT_EQ(f.U16(0) + 2u, f.Body.size());
  return std::string(f.Body.begin() + 2, f.Body.end());
}

class FriendsBase : public ::testing::Test {
 protected:
  FriendsBase(const std::string& type, const std::string& ini) : s(type, ini) {}

  void Account(const std::string& id, const std::string& nick = "", const std::string& friends = "") {
    bool made = false;
    s.core->Accounts().Wait([&](AccountStores& a) {
      made = a.Table->CreateAccount(id, "secret1", "");
      if (!nick.empty()) a.Table->SetNickname(id, nick);
      if (!friends.empty()) a.Table->SetFriendList(id, friends);
    });
    ASSERT_TRUE(made) << id;
  }
  // A column of the account's row as bytes (behind every store write queued so far).
  std::string Stored(const std::string& id, const char* column) {
    std::string value;
    s.core->Accounts().Wait([&](AccountStores& a) {
      QSqlQuery q(a.Table->Database());
      q.prepare(QString("SELECT %1 FROM VUSERS WHERE ID = ?").arg(column));
      q.addBindValue(QString::fromLatin1(id.c_str()));
      if (q.exec() && q.next()) {
        const QByteArray b = q.value(0).toByteArray();
        value.assign(b.constData(), static_cast<size_t>(b.size()));
      }
    });
    return value;
  }
  void SetStored(const std::string& id, const char* column, const QVariant& v) {
    s.core->Accounts().Wait([&](AccountStores& a) {
      QSqlQuery q(a.Table->Database());
      q.prepare(QString("UPDATE VUSERS SET %1 = ? WHERE ID = ?").arg(column));
      q.addBindValue(v);
      q.addBindValue(QString::fromLatin1(id.c_str()));
      q.exec();
    });
  }
  // Logged in; `login` gets the login's messages, from its reply to its status broadcast.
  std::unique_ptr<Connection> In(const std::string& id, Frames* login = nullptr) {
    auto c = s.Connect();
    if (!c || !c->Send(Login(id, "secret1"))) return nullptr;
    Frames frames = Until(*c, 251);
    if (frames.empty() || frames.front().Code != 0) return nullptr;
    if (login) *login = std::move(frames);
    return c;
  }
  OnlineUser& User(const std::string& id) { return *Follow(*s.State().LookupOnline(id)); }

  LiveServer s;
};

}  // namespace zul::friends_test
