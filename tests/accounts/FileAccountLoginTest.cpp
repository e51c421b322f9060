// The account store on the record file, through the user database console.
#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"
#include "accounts/AccountStore.h"
#include "accounts/FileAccountStore.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

class RecordFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQtApp();
    console = std::make_unique<FileAccountStore>(dir.path(), 50);
    console->Table().SetLimit(50);
    console->ReloadUsers();
    console->AddAccount("bbbb", "Secret", "Bee");
    console->AddAccount("aaaa", "pw", "Amy");
    store.SetConsole(console.get());
    store.SetUseDatabase(false);
    store.RefreshUserDirectory();
  }
  std::string Directory() const {
    const SharedBytes d = store.UserDirectory();
    return std::string(d->begin(), d->end());
  }
  QTemporaryDir dir;
  std::unique_ptr<FileAccountStore> console;
  AccountStore store;
};

TEST_F(RecordFileStoreTest, LoginIsExactInPasswordCaseAndAlwaysReportsTenThousandCoins) {
  LoginInfo info;
  info.Email = "caller's";
  info.Plan = "caller's";
  EXPECT_FALSE(store.VerifyLogin("bbbb", "secret", info));
  EXPECT_EQ(info.Coin, 10000 * OneCoin);
  EXPECT_EQ(info.Nickname, "");
  info.Coin = 0;
  ASSERT_TRUE(store.VerifyLogin("BBBB", "Secret", info));
  EXPECT_EQ(info.Coin, 100'000'000);
  EXPECT_EQ(info.Nickname, "Bee");
  EXPECT_EQ(info.Email, "caller's");
  EXPECT_EQ(info.Plan, "caller's");
}

TEST_F(RecordFileStoreTest, DirectoryIsInKeyOrderAndFollowsNicknameChanges) {
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bee\r\n");
  console->AddAccount("cccc", "pw", "Cat");
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bee\r\n");  // only at the next rebuild
  const SharedBytes held = store.UserDirectory();
  ASSERT_TRUE(store.SetNickname("bbbb", "Bea"));
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bea\r\ncccc:Cat\r\n");
  EXPECT_EQ(std::string(held->begin(), held->end()), "aaaa:Amy\r\nbbbb:Bee\r\n");  // a holder keeps its copy
  EXPECT_EQ(store.DirectoryLines(), (std::vector<std::string>{"aaaa:Amy", "bbbb:Bea", "cccc:Cat"}));
}

TEST_F(RecordFileStoreTest, NicknameChangeKeepsThePasswordAndIsWrittenToTheFile) {
  ASSERT_TRUE(store.SetNickname("BBBB", "Bea"));
  EXPECT_FALSE(store.SetNickname("nobody", "x"));
  FileAccountStore reread(dir.path(), 50);
  reread.Table().SetLimit(50);
  reread.ReloadUsers();
  ASSERT_NE(reread.Table().FindRecord("bbbb"), nullptr);
  EXPECT_EQ(reread.Table().FindRecord("bbbb")->Nickname, "Bea");
  EXPECT_TRUE(reread.CheckLogin("bbbb", "Secret"));
}

TEST_F(RecordFileStoreTest, BalanceAndRequestsAreNotOnTheRecordFile) {
  Money coin = 7;
  EXPECT_FALSE(store.ReadCoin("aaaa", coin));
  EXPECT_EQ(coin, 7);
  EXPECT_FALSE(store.AddFriendRequest("aaaa", "bbbb"));
  EXPECT_FALSE(store.RemoveFriendEntry("aaaa", "x"));
  EXPECT_FALSE(store.AccountExists("aaaa"));  // the table is not open for this server type
}

}  // namespace
}  // namespace zul
