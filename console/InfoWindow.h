#pragma once
// The maker's information page. There is no embedded browser: the window shows the
// page's address as a link, which opens in the desktop's browser.
#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace zul::console {

class InfoWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* DefaultInfoPage = "https://www.zul.example/info";

  explicit InfoWindow(QUrl page = QUrl(QString::fromLatin1(DefaultInfoPage)),
                      QWidget* parent = nullptr);

  QTextBrowser* Browser() const { return browser_; }
  const QUrl& Page() const { return page_; }

 private:
  QUrl page_;
  QTextBrowser* browser_;
};

}  // namespace zul::console
