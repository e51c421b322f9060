/*
 * Shows a short fixed text with the given address as a link, which the desktop opens.
 */
#include "console/InfoWindow.h"

#include <QTextBrowser>
#include <QVBoxLayout>

namespace zul::console {

// CustomizeWindowHint switches off the default frame buttons, leaving only those listed, so there
// is no minimise or maximise.
InfoWindow::InfoWindow(QUrl page, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      page_(std::move(page)) {
  setObjectName(QStringLiteral("InfoWindow"));
  setWindowTitle(QStringLiteral("ZUL Conferencing Service"));
  setFixedSize(637, 488);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("Browser"));
  // Without this a click would make the text browser load the link itself.
  browser_->setOpenExternalLinks(true);
  // Escaped because it lands in both an attribute and visible text.
  const QString address = page_.toString().toHtmlEscaped();
  browser_->setHtml(QStringLiteral("<h2>ZUL Conferencing Service</h2>"
                                   "<p>News, upgrades and help for the ZUL server:</p>"
                                   "<p><a href=\"%1\">%1</a></p>")
                        .arg(address));
  column->addWidget(browser_);
}

}  // namespace zul::console
