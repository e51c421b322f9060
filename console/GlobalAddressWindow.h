#pragma once
// A prompt for the server's address as the Internet sees it.
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace zul::console {

class GlobalAddressWindow : public QDialog {
  Q_OBJECT
 public:
  explicit GlobalAddressWindow(QWidget* parent = nullptr);

  // Set: true and the entered address; Cancel: false.
  bool Result() const { return result_; }
  const QString& Address() const { return address_; }

  QLineEdit* AddressEdit() const { return edit_; }
  QPushButton* SetButton() const { return set_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  bool result_ = false;
  QString address_;
  QLineEdit* edit_;
  QPushButton* set_;
  QPushButton* cancel_;
};

}  // namespace zul::console
