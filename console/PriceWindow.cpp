#include "console/PriceWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cmath>

#include "server/Billing.h"

namespace zul::console {

namespace {
// Past this a price is a typing slip; its count of ten-thousandths would not fit either.
constexpr double MaxPrice = 1e9;
}  // namespace

PriceWindow::PriceWindow(server::Billing& billing, const std::array<Money, 4>& prices,
                         server::AccountStoreThread& stores, QWidget* parent)
    : QWidget(parent), billing_(billing), stores_(stores) {
  setObjectName(QStringLiteral("PriceWindow"));
  setWindowTitle(QStringLiteral("Set Price Form"));
  ShowMessage = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
  auto* grid = new QGridLayout;
  const char* labels[4] = {"Audio Chat", "Audio Conference", "Video Chat", "Video Conference"};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(labels[i]), this), i, 0);
    PriceEdits[i] = new QLineEdit(QString::asprintf("%.2f", double(prices[i]) / OneCoin), this);
    grid->addWidget(PriceEdits[i], i, 1);
  }
  SetPriceButton = new QPushButton(QStringLiteral("Set Price"), this);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(SetPriceButton);
  buttons->addWidget(CancelButton);
  auto* page = new QVBoxLayout(this);
  page->addLayout(grid);
  page->addLayout(buttons);
  connect(SetPriceButton, &QPushButton::clicked, this, &PriceWindow::SetPrice);
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
}

void PriceWindow::SetPrice() {
  float values[4];
  for (int i = 0; i < 4; ++i) {
    const QString text = PriceEdits[i]->text().trimmed();
    bool ok = false;
    double v = QLocale::system().toDouble(text, &ok);
    if (!ok) v = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > MaxPrice) {
      if (ShowMessage) ShowMessage(QStringLiteral("'%1' is not a valid floating point value").arg(text));
      return;
    }
    values[i] = static_cast<float>(v);
  }
  billing_.SetPrices(values[0], values[1], values[2], values[3], stores_,
                     [self = QPointer<PriceWindow>(this)](bool stored) {
                       if (self && !stored && self->ShowMessage)
                         self->ShowMessage(QStringLiteral("The prices could not be stored"));
                     });
  close();
}

}  // namespace zul::console
