#pragma once
// Where the accounts code writes its log lines. The server binds these to its message view
// and to livelog.txt; unbound callbacks are skipped.
#include <QByteArray>
#include <QString>
#include <functional>

namespace zul::accounts {

struct AccountLog {
  // One line in the message view only.
  std::function<void(const QString&)> View;
  // Raw bytes appended to livelog.txt, line breaks only where the caller puts them.
  std::function<void(const QByteArray&)> Live;

  void ToView(const QString& line) const {
    if (View) View(line);
  }
  void ToLive(const QByteArray& bytes) const {
    if (Live) Live(bytes);
  }
};

}  // namespace zul::accounts
