// The server's account store: every operation and the directory go to the store chosen last.
#include "accounts/SelectedAccountStore.h"

#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"
#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

// Each of the two stores holds one account that the other lacks, so a successful login tells which
// store answered.
class SelectedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQtApp();
    DatabaseSettings s;
    s.Name = dir.filePath("RAVAZE.db");
    ASSERT_TRUE(table.OpenTable(s));
    ASSERT_TRUE(table.CreateAccount("tabler", "pw", ""));
    ASSERT_TRUE(table.SetNickname("tabler", "OnTable"));
    file.Table().SetLimit(10);
    file.ReloadUsers();
    file.AddAccount("filer", "pw", "OnFile");
  }
  QTemporaryDir dir;
  SqlAccountStore table;
  // The file store is built on the table store and keeps using it, so table must stay declared
  // before it.
  FileAccountStore file{table, dir.path(), 10};
};

TEST_F(SelectedStoreTest, LoginsNicknamesAndDirectoryFollowTheChoice) {
  SelectedAccountStore chosen(file);
  LoginInfo info;
  Money coin = 42;
  // The directory is built only on request. It has to be refreshed here and again after Select,
  // before its lines are compared.
  chosen.RefreshUserDirectory();
  EXPECT_TRUE(chosen.VerifyLogin("filer", "pw", info));
  EXPECT_FALSE(chosen.VerifyLogin("tabler", "pw", info));
  // The record file keeps no balances, so reading one reports false even with the file store
  // chosen.
  EXPECT_FALSE(chosen.ReadCoin("tabler", coin));
  EXPECT_EQ(chosen.DirectoryLines(), std::vector<std::string>{"filer:OnFile"});
  EXPECT_EQ(chosen.UserDirectory(), file.UserDirectory());

  // Selecting takes effect at once: the same logins now give the opposite results, and the balance
  // of 20 coins can be read.
  chosen.Select(table);
  chosen.RefreshUserDirectory();
  EXPECT_FALSE(chosen.VerifyLogin("filer", "pw", info));
  EXPECT_TRUE(chosen.VerifyLogin("tabler", "pw", info));
  EXPECT_EQ(info.Nickname, "OnTable");
  EXPECT_TRUE(chosen.ReadCoin("tabler", coin));
  EXPECT_EQ(coin, 20 * OneCoin);
  EXPECT_EQ(chosen.DirectoryLines(), std::vector<std::string>{"tabler:OnTable"});
  EXPECT_EQ(chosen.UserDirectory(), table.UserDirectory());

  EXPECT_TRUE(chosen.SetNickname("tabler", "Renamed"));
  std::string nickname;
  table.GetNickname("tabler", nickname);
  EXPECT_EQ(nickname, "Renamed");
  // The rename went to the chosen table only; the record in the file store keeps its nickname.
  EXPECT_EQ(file.Table().FindRecord("filer")->Nickname, "OnFile");
}

}  // namespace
}  // namespace zul
