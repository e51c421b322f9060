/*
 * Lets the operator edit four prices and hands them to the store together. SetPrice checks the
 * edits in order, sends the values only if all four parse, and closes the window without waiting
 * for the store's answer. A failed write is reported later through ShowMessage, if the window
 * object still exists.
 */
#include "console/PriceWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "server/OperatorInput.h"
#include "server/StoreOperations.h"

namespace zul::console {


PriceWindow::PriceWindow(server::StoreOperations& stores, const std::array<Money, 4>& prices,
                         QWidget* parent)
    : QWidget(parent), stores_(stores) {
  setObjectName(QStringLiteral("PriceWindow"));
  setWindowTitle(QStringLiteral("Set Price Form"));
  ShowMessage = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
  auto* grid = new QGridLayout;
  const char* labels[4] = {"Audio Chat", "Audio Conference", "Video Chat", "Video Conference"};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(new QLabel(QString::fromLatin1(labels[i]), this), i, 0);
    // The index ties label, edit and price together, so `prices` must follow the order of the
    // labels. A price of one and a half times OneCoin shows as 1.50.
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
  std::array<float, 4> values{};
  for (int i = 0; i < 4; ++i) {
    const std::optional<float> v = server::ParsePrice(PriceEdits[i]->text());
    // The first edit that does not parse stops everything: its message appears, nothing is sent
    // and the window stays open with the typed texts.
    if (!v) {
      if (ShowMessage) ShowMessage(server::PriceRefusal(PriceEdits[i]->text()));
      return;
    }
    values[i] = *v;
  }
  stores_.SetPrices(values, [self = QPointer<PriceWindow>(this)](bool stored) {
                       if (self && !stored && self->ShowMessage)
                         self->ShowMessage(QStringLiteral("The prices could not be stored"));
                     });
  close();
}

}  // namespace zul::console
