/*
 * Connects the traffic history to its page: the chosen period goes in, and the figures and the
 * finished graph come out through signals. The history draws the image; this widget tells it the
 * size and copies the result into a label.
 */
#include "console/TrafficGraph.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "server/TrafficHistory.h"

namespace zul::console {

using namespace zul::server;

TrafficGraph::TrafficGraph(TrafficHistory& traffic, QWidget* parent)
    : QWidget(parent), traffic_(traffic) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  periodBox_ = new QComboBox(this);
  periodBox_->setObjectName(QStringLiteral("PeriodBox"));
  periodBox_->addItems({"Day", "Week", "Month", "Year"});
  periodBox_->setCurrentIndex(1);  // shows "Week" while GraphStep is still 1
  // The activated signal comes from the user's choices only, so setting the index above does not
  // change the history's period.
  connect(periodBox_, &QComboBox::activated, &traffic_, &TrafficHistory::SetPeriod);
  auto* row = new QHBoxLayout;
  row->addWidget(periodBox_);
  row->addStretch(1);
  v->addLayout(row);
  image_ = new QLabel(this);
  image_->setObjectName(QStringLiteral("GraphImage"));
  image_->setScaledContents(true);
  // With its usual policy the label would ask for the size of its pixmap, and a large graph would
  // keep the page from shrinking.
  image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  // The label's resize events go to the label, not to this widget, so a filter is needed to see
  // them.
  image_->installEventFilter(this);
  v->addWidget(image_, 1);

  connect(&traffic_, &TrafficHistory::panelsChanged, this, [this](const TrafficPanels& panels) {
    emit figuresChanged(QString::number(panels.SentK), QString::number(panels.ReadK),
                        QString::number(panels.TotalK));
  });
  connect(&traffic_, &TrafficHistory::graphChanged, this,
          [this] { image_->setPixmap(QPixmap::fromImage(traffic_.Graph())); });
  // Gives the label a first picture before the layout has settled its real size.
  traffic_.SetGraphSize(TrafficHistory::DefaultGraphSize);
  image_->setPixmap(QPixmap::fromImage(traffic_.Graph()));
}

void TrafficGraph::Redraw() { traffic_.Redraw(); }

bool TrafficGraph::eventFilter(QObject* watched, QEvent* e) {
  // The graph is drawn at the size of the label that shows it.
  if (watched == image_ && e->type() == QEvent::Resize) traffic_.SetGraphSize(image_->size());
  // The resize is only observed: the base returns false, so the label still handles the event
  // itself.
  return QWidget::eventFilter(watched, e);
}

}  // namespace zul::console
