/*
 * Lays out a fixed-size dialog in its constructor: four labelled edits, a domain list, some fixed
 * texts and three buttons. What is typed is neither checked nor stored here; it stays in the
 * widgets, which the accessors hand out. Post and Cancel both end the dialog and differ in its
 * result, accepted or rejected, while the buy button goes through the replaceable OpenSite.
 */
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
  setObjectName(QStringLiteral("DirectoryServiceWindow"));
  setWindowTitle(QStringLiteral("ZUL Domain Name Service"));
  setFixedSize(371, 303);
  OpenSite = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  auto* column = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  struct Row {
    const char* caption;
    const char* name;
  };
  // The order has to match enum Field, because the loop index is also the index into edits_. Row 0
  // is PinField and yields the objects "PinLabel" and "PinEdit". A new field needs its row here.
  const Row rows[FieldCount] = {{"DNS Pin Number", "Pin"},
                                {"Server IP ", "Address"},
                                {"Port Number", "Port"},
                                {"Domain", "DomainName"}};
  for (int i = 0; i < FieldCount; ++i) {
    const QString name = QString::fromLatin1(rows[i].name);
    auto* label = new QLabel(QString::fromLatin1(rows[i].caption), this);
    label->setObjectName(name + QStringLiteral("Label"));
    edits_[i] = new QLineEdit(this);
    edits_[i]->setObjectName(name + QStringLiteral("Edit"));
    grid->addWidget(label, i, 0);
    grid->addWidget(edits_[i], i, 1);
  }
  domain_ = new QComboBox(this);
  domain_->setObjectName(QStringLiteral("DomainBox"));
  domain_->addItems({"arx", "zul", "us", "com", "net", "kor", "edu"});
  domain_->setCurrentIndex(0);
  // Grid row 3 is the row of DomainNameField, so the list stands right of that edit; it has to
  // move along if the fields are reordered.
  grid->addWidget(domain_, 3, 2);
  column->addLayout(grid);

  auto* delay = new QLabel(QStringLiteral("Posted message usually updated in 1 day."), this);
  delay->setObjectName(QStringLiteral("UpdateDelayLabel"));
  column->addWidget(delay);
  const QString navy = QStringLiteral("color: navy;");
  auto* offer = new QLabel(
      QStringLiteral("If you need more easy and sercure way to manage zul server,"), this);
  offer->setObjectName(QStringLiteral("OfferLabel"));
  offer->setStyleSheet(navy);
  offer->setWordWrap(true);
  auto* price = new QLabel(
      QStringLiteral("You can get ZUL DNS Account,  You can buy it online.(200 USD a year)"), this);
  price->setObjectName(QStringLiteral("OfferPriceLabel"));
  price->setStyleSheet(navy);
  price->setWordWrap(true);
  column->addWidget(offer);
  column->addWidget(price);
  column->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buy_ = new QPushButton(QStringLiteral("Buy "), this);
  buy_->setObjectName(QStringLiteral("BuyButton"));
  post_ = new QPushButton(QStringLiteral("Post"), this);
  post_->setObjectName(QStringLiteral("PostButton"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  buttons->addWidget(buy_);
  buttons->addStretch(1);
  buttons->addWidget(post_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);

  // The window stays open while the site opens.
  connect(buy_, &QPushButton::clicked, this, [this] {
    // OpenSite is looked up at the click, so a replacement set after construction takes effect,
    // and an empty one makes the button do nothing.
    if (OpenSite) OpenSite(site_);
  });
  connect(post_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // Centring relies on the fixed size set above. On an available area of 1920 x 1040 at the origin
  // the centre is (959, 519), which puts the top left corner at (774, 368). Without a screen the
  // position is left alone.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace zul::console
