/*
 * Builds a fixed-size dialog that asks for one line of text and keeps the answer for its caller.
 * Set copies the edit's text and closes as accepted; Cancel leaves the stored address alone and
 * closes as rejected.
 */
#include "console/GlobalAddressWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zul::console {

GlobalAddressWindow::GlobalAddressWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("GlobalAddressWindow"));
  setWindowTitle(QStringLiteral("Set Global IP"));
  setFixedSize(515, 122);
  auto* column = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Type Global IP"), this);
  label->setObjectName(QStringLiteral("AddressLabel"));
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("AddressEdit"));
  row->addWidget(label);
  row->addWidget(edit_, 1);
  column->addLayout(row);
  auto* buttons = new QHBoxLayout;
  set_ = new QPushButton(QStringLiteral("Set"), this);
  set_->setObjectName(QStringLiteral("SetButton"));
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  buttons->addStretch(1);
  buttons->addWidget(set_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);

  connect(set_, &QPushButton::clicked, this, [this] {
    // Both fields are filled before accept(), which announces the end of the dialog, so whoever
    // reacts to it reads the final values. The text is kept as typed, with no check of its form.
    result_ = true;
    address_ = edit_->text();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    result_ = false;
    reject();
  });
}

}  // namespace zul::console
