// The traffic page on its own: the graph is drawn at the size of the label showing it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>

#include "console/ConsoleTestSupport.h"
#include "console/TrafficGraph.h"

namespace zul {
using namespace zul::console;
using namespace zul::console_test;
namespace {

TEST(TrafficGraph, GraphFollowsTheImageSizeAndShowsThePeriodLabel) {
  Core c;
  TrafficGraph page(c.traffic);
  page.resize(744, 470);
  page.show();
  QApplication::processEvents();
  EXPECT_EQ(c.traffic.Graph().size(), page.Image()->size());
  page.resize(600, 400);
  QApplication::processEvents();
  EXPECT_EQ(c.traffic.Graph().size(), page.Image()->size()) << "and again after a resize";

  emit page.PeriodBox()->activated(1);  // "Week"
  const QImage& g = c.traffic.Graph();
  int lime = 0, elsewhere = 0;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) {
      const QColor px = g.pixelColor(x, y);
      if (px.green() > 150 && px.red() < 100 && px.blue() < 100)
        ++((x >= 30 && x < 300 && y >= 12 && y < 30) ? lime : elsewhere);
    }
  EXPECT_GT(lime, 20) << "the label is drawn in lime at (30, 12)";
  EXPECT_EQ(elsewhere, 0);
}

}  // namespace
}  // namespace zul
