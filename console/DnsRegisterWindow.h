#pragma once
// The directory-service registration: a PIN, the server's address and port and a domain.
// Nothing is posted anywhere ("Post" only closes); "Buy " opens the maker's web site.
#include <QDialog>
#include <QUrl>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zul::console {

class DnsRegisterWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* DefaultMakerSite = "https://www.zul.example/";

  explicit DnsRegisterWindow(QUrl makerSite = QUrl(QString::fromLatin1(DefaultMakerSite)),
                             QWidget* parent = nullptr);

  enum Field { PinField, AddressField, PortField, DomainNameField, FieldCount };
  QLineEdit* FieldEdit(Field f) const { return edits_[f]; }
  QComboBox* Domain() const { return domain_; }
  QPushButton* BuyButton() const { return buy_; }
  QPushButton* PostButton() const { return post_; }
  QPushButton* CancelButton() const { return cancel_; }

  // How the web site is opened; by default with the desktop's browser.
  std::function<void(const QUrl&)> OpenSite;

 private:
  QUrl site_;
  QLineEdit* edits_[FieldCount];
  QComboBox* domain_;
  QPushButton* buy_;
  QPushButton* post_;
  QPushButton* cancel_;
};

}  // namespace zul::console
