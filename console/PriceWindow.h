#pragma once
// The window "Set Price Form": the per-minute prices of the four room kinds. The new prices
// apply at once; the price store is written on the store thread.
#include <QWidget>
#include <array>
#include <functional>

#include "common/Money.h"

class QLineEdit;
class QPushButton;

namespace zul::server {
class StoreOperations;
}

namespace zul::console {

class PriceWindow : public QWidget {
  Q_OBJECT
 public:
  // The edits show `prices` as they are now; they are not filled again when reopened.
  PriceWindow(server::StoreOperations& stores, const std::array<Money, 4>& prices,
              QWidget* parent = nullptr);

  std::function<void(const QString&)> ShowMessage;

  // Audio Chat, Audio Conference, Video Chat, Video Conference.
  std::array<QLineEdit*, 4> PriceEdits{};
  QPushButton* SetPriceButton = nullptr;
  QPushButton* CancelButton = nullptr;

 public slots:
  void SetPrice();

 private:
  server::StoreOperations& stores_;
};

}  // namespace zul::console
