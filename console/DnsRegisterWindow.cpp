#include "console/DnsRegisterWindow.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace zul::console {

DnsRegisterWindow::DnsRegisterWindow(QUrl makerSite, QWidget* parent)
    : QDialog(parent), site_(std::move(makerSite)) {
  setObjectName(QStringLiteral("DNSRegister"));
  setWindowTitle(QStringLiteral("ZUL Domain Name Service"));
  setFixedSize(371, 303);
  OpenSite = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  auto* column = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const char* captions[4] = {"DNS Pin Number", "Server IP ", "Port Number", "Domain"};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromLatin1(captions[i]), this);
    label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
    edits_[i] = new QLineEdit(this);
    edits_[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    grid->addWidget(label, i, 0);
    grid->addWidget(edits_[i], i, 1);
  }
  domain_ = new QComboBox(this);
  domain_->setObjectName(QStringLiteral("ComboBox1"));
  domain_->addItems({"arx", "zul", "us", "com", "net", "kor", "edu"});
  domain_->setCurrentIndex(0);
  grid->addWidget(domain_, 3, 2);
  column->addLayout(grid);

  auto* label7 = new QLabel(QStringLiteral("Posted message usually updated in 1 day."), this);
  label7->setObjectName(QStringLiteral("Label7"));
  column->addWidget(label7);
  const QString navy = QStringLiteral("color: navy;");
  auto* label5 = new QLabel(
      QStringLiteral("If you need more easy and sercure way to manage zul server,"), this);
  label5->setObjectName(QStringLiteral("Label5"));
  label5->setStyleSheet(navy);
  label5->setWordWrap(true);
  auto* label6 = new QLabel(
      QStringLiteral("You can get ZUL DNS Account,  You can buy it online.(200 USD a year)"), this);
  label6->setObjectName(QStringLiteral("Label6"));
  label6->setStyleSheet(navy);
  label6->setWordWrap(true);
  column->addWidget(label5);
  column->addWidget(label6);
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buy_ = new QPushButton(QStringLiteral("Buy "), this);
  buy_->setObjectName(QStringLiteral("Button1"));
  post_ = new QPushButton(QStringLiteral("Post"), this);
  post_->setObjectName(QStringLiteral("Button3"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Button2"));
  buttons->addWidget(buy_);
  buttons->addStretch(1);
  buttons->addWidget(post_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);

  // The window stays open while the site opens.
  connect(buy_, &QPushButton::clicked, this, [this] {
    if (OpenSite) OpenSite(site_);
  });
  connect(post_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace zul::console
