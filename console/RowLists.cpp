/*
 * Builds a hand-painted table from a separate header and list, and supplies the drawing calls for
 * its rows. FillRow has to run before TextAt: its fill covers the whole row, and the text takes
 * the pen it sets.
 */
#include "console/RowLists.h"

#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

namespace zul::console {

void TextAt(QPainter* p, int x, int y, const QString& text) {
  // The box only needs to be roomy; TextSingleLine keeps a line break in the text from starting a
  // second line.
  p->drawText(QRect(x, y, 4096, 64), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void FillRow(QPainter* p, const QStyleOptionViewItem& option, int row) {
  const bool selected = option.state & QStyle::State_Selected;
  p->fillRect(option.rect, selected ? RowSelected : (row % 2 == 0 ? RowEven : RowOdd));
  p->setPen(Qt::black);
}

QHeaderView* MakeColumnHeader(const QString& name, const QStringList& sections,
                              const QList<int>& widths, QWidget* parent) {
  // A view does not own its model, so the model gets the parent that will delete it.
  auto* model = new QStandardItemModel(0, static_cast<int>(sections.size()), parent);
  model->setHorizontalHeaderLabels(sections);
  auto* header = new QHeaderView(Qt::Horizontal, parent);
  header->setObjectName(name);
  header->setModel(model);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(0);  // the narrow "K" column is 20 pixels
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  // The sections come from the model, so widths can be set only after setModel.
  for (int i = 0; i < widths.size(); ++i) header->resizeSection(i, widths[i]);
  header->setFixedHeight(20);  // a scroll area's minimum would make it far taller
  return header;
}

QListView* MakeRowList(const QString& name, QWidget* parent) {
  auto* list = new QListView(parent);
  list->setObjectName(name);
  // The view measures one row and reuses that size, so a delegate must give all rows the same
  // height.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return list;
}

}  // namespace zul::console
