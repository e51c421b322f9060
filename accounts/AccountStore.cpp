/*
 * Gives the parts of account handling that are the same for every store: a fixed date for expired
 * service, the directory text rebuilt from its lines, and the login steps run in sequence.
 */
#include "accounts/AccountStore.h"

namespace zul::accounts {

QDateTime ExpiredServiceEnd() { return QDateTime(QDate(1, 1, 1), QTime(0, 0)); }

void AccountDirectory::Publish() {
  auto text = std::make_shared<Bytes>();
  for (const std::string& line : Lines) {
    text->insert(text->end(), line.begin(), line.end());
    text->push_back('\r');
    text->push_back('\n');
  }
  Text = std::move(text);
}

bool AccountStore::VerifyLogin(const std::string& id, const std::string& password, LoginInfo& out) {
  LoginCheck check;
  if (!PrepareLogin(id, password, check)) return false;
  check.Run();
  return FinishLogin(check, out);
}

}  // namespace zul::accounts
