#pragma once
// What the room and connection pages share: a fixed column header over a list whose rows
// are drawn by hand, in alternating colours.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QHeaderView;
class QListView;
class QPainter;
class QStyleOptionViewItem;
class QWidget;

namespace zul::console {

inline const QColor RowSelected(255, 255, 0);
inline const QColor RowEven(192, 192, 192);
inline const QColor RowOdd(255, 255, 255);

// Draws one line of text whose top-left corner is at (x, y).
void TextAt(QPainter* p, int x, int y, const QString& text);

// Paints the row's background (yellow when selected, else by the row's parity) and leaves
// the pen black for its texts.
void FillRow(QPainter* p, const QStyleOptionViewItem& option, int row);

// A header that only labels the columns: left-aligned titles at the given widths.
QHeaderView* MakeColumnHeader(const QString& name, const QStringList& sections,
                              const QList<int>& widths, QWidget* parent);

// A single-selection, read-only list of equal-height rows.
QListView* MakeRowList(const QString& name, QWidget* parent);

}  // namespace zul::console
