// The account store on the record file, with a closed account table behind it.
#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"
#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"

namespace zul {
using namespace zul::settings;
using namespace zul::accounts;
namespace {

class RecordFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureQtApp();
    store = std::make_unique<FileAccountStore>(table, dir.path(), 50);
    // The table has a limit of its own beside the maximum given to the store, and it must be set
    // before the reload fills the table.
    store->Table().SetLimit(50);
    store->ReloadUsers();
    store->AddAccount("bbbb", "Secret", "Bee");
    store->AddAccount("aaaa", "pw", "Amy");
    // Adding an account does not rebuild the directory, so without this call the two accounts
    // would be missing from it.
    store->RefreshUserDirectory();
  }
  std::string Directory() const {
    const SharedBytes d = store->UserDirectory();
    return std::string(d->begin(), d->end());
  }
  QTemporaryDir dir;
  SqlAccountStore table;
  // Declared last and so destroyed first, before the table and the directory it was built over.
  std::unique_ptr<FileAccountStore> store;
};

TEST_F(RecordFileStoreTest, LoginIsExactInPasswordCaseAndAlwaysReportsTenThousandCoins) {
  LoginInfo info;
  info.Email = "caller's";
  info.Plan = "caller's";
  EXPECT_FALSE(store->VerifyLogin("bbbb", "secret", info));
  // Even a refused login fills in the coins: 10000 * OneCoin is 100'000'000, one coin being 10'000
  // units. Email and Plan stay as the caller set them.
  EXPECT_EQ(info.Coin, 10000 * OneCoin);
  EXPECT_EQ(info.Nickname, "");
  // Cleared so that the amount checked next can only come from the second call.
  info.Coin = 0;
  ASSERT_TRUE(store->VerifyLogin("BBBB", "Secret", info));
  EXPECT_EQ(info.Coin, 100'000'000);
  EXPECT_EQ(info.Nickname, "Bee");
  EXPECT_EQ(info.Email, "caller's");
  EXPECT_EQ(info.Plan, "caller's");
}

TEST_F(RecordFileStoreTest, DirectoryIsInKeyOrderAndFollowsNicknameChanges) {
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bee\r\n");
  store->AddAccount("cccc", "pw", "Cat");
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bee\r\n");  // only at the next rebuild
  const SharedBytes held = store->UserDirectory();
  // A nickname change rebuilds the directory at once, which also brings in cccc, added earlier
  // without a rebuild.
  ASSERT_TRUE(store->SetNickname("bbbb", "Bea"));
  EXPECT_EQ(Directory(), "aaaa:Amy\r\nbbbb:Bea\r\ncccc:Cat\r\n");
  EXPECT_EQ(std::string(held->begin(), held->end()), "aaaa:Amy\r\nbbbb:Bee\r\n");  // a holder keeps its copy
  EXPECT_EQ(store->DirectoryLines(), (std::vector<std::string>{"aaaa:Amy", "bbbb:Bea", "cccc:Cat"}));
}

TEST_F(RecordFileStoreTest, NicknameChangeKeepsThePasswordAndIsWrittenToTheFile) {
  ASSERT_TRUE(store->SetNickname("BBBB", "Bea"));
  EXPECT_FALSE(store->SetNickname("nobody", "x"));
  // A second store over the same directory knows only what is on disk, so finding "Bea" there
  // proves that the change was saved.
  FileAccountStore reread(table, dir.path(), 50);
  reread.Table().SetLimit(50);
  reread.ReloadUsers();
  ASSERT_NE(reread.Table().FindRecord("bbbb"), nullptr);
  EXPECT_EQ(reread.Table().FindRecord("bbbb")->Nickname, "Bea");
  EXPECT_TRUE(reread.CheckLogin("bbbb", "Secret"));
}

TEST_F(RecordFileStoreTest, BalanceAndRequestsAreNotOnTheRecordFile) {
  Money coin = 7;
  // A failed read leaves the caller's variable alone, hence the odd starting value of 7.
  EXPECT_FALSE(store->ReadCoin("aaaa", coin));
  EXPECT_EQ(coin, 7);
  EXPECT_EQ(store->AddFriendRequest("aaaa", "bbbb", 10), RequestKept::Refused);
  EXPECT_FALSE(store->RemoveFriendEntry("aaaa", "x"));
  EXPECT_FALSE(store->AccountExists("aaaa"));  // the table is not open for this server type
  EXPECT_THROW(store->AddFriendEntry("aaaa", "x:y"), AccountStoreError);  // as the closed table does
}

}  // namespace
}  // namespace zul
