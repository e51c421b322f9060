#pragma once
// A FileAccountStore over a fresh data directory, with what it shows in the view and writes
// to livelog.txt; what the record-file tests share.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"

namespace zul::accounts {

class FileAccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Make(5);
  }
  void Make(int maximum) {
    AccountLog log;
    log.View = [this](const QString& line) { view.push_back(line); };
    log.Live = [this](const QByteArray& bytes) { live += bytes; };
    console = std::make_unique<FileAccountStore>(table, dir.path(), maximum, log);
    console->Table().SetLimit(maximum);
    console->ReloadUsers();
  }
  QString UserQdb() const { return dir.filePath("user.qdb"); }
  std::vector<std::string> ItemTexts() const {
    std::vector<std::string> t;
    for (const auto& item : console->Items()) t.push_back(item.Text);
    return t;
  }
  QTemporaryDir dir;
  SqlAccountStore table;
  std::unique_ptr<FileAccountStore> console;
  std::vector<QString> view;
  QByteArray live;
};

}  // namespace zul::accounts
