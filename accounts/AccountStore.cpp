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

}  // namespace zul::accounts
