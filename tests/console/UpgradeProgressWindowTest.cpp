// The download's progress window, rendered offscreen: the bar follows the bytes received and
// the text under it follows the download.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "ConsoleTestSupport.h"
#include "console/UpgradeProgressWindow.h"

using namespace zul::console;
using namespace zul::console_test;

namespace {

// Pixels of the bar's groove that differ from its far right end, which stays unfilled.
int FilledColumns(const QImage& bar) {
  const int y = bar.height() / 2;
  const QRgb empty = Px(bar, bar.width() - 4, y);
  int n = 0;
  for (int x = 3; x < bar.width() - 3; ++x) n += Px(bar, x, y) != empty;
  return n;
}

QImage Shot(UpgradeProgressWindow& w, const QString& name) {
  const QImage grab = w.grab().toImage();
  EXPECT_TRUE(grab.save(OutputDir() + "/upgrade-progress-" + name + ".png"));
  return grab;
}

TEST(UpgradeProgressWindowTest, ShowsTheBytesReceivedAndTheStages) {
  EnsureApp();
  UpgradeProgressWindow w;
  EXPECT_EQ(w.windowTitle(), "UpgradePrgrss");
  EXPECT_EQ(w.size(), QSize(294, 86));
  EXPECT_EQ(w.Label()->text(), "Upgrade Message");

  w.begin(1000);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Bar()->maximum(), 1000);
  w.setProgress("250/1000", 250);
  const QImage quarter = Shot(w, "quarter");
  w.setProgress("750/1000", 750);
  const QImage most = Shot(w, "most");
  EXPECT_EQ(w.Label()->text(), "750/1000");
  const int a = FilledColumns(PartOf(quarter, &w, w.Bar()));
  const int b = FilledColumns(PartOf(most, &w, w.Bar()));
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 2 * a);
  EXPECT_GT(DarkPixels(PartOf(most, &w, w.Label()), w.Label()->rect()), 20);

  w.setStage("Download done");
  const QImage done = Shot(w, "done");
  EXPECT_EQ(w.Label()->text(), "Download done");
  w.finish();
  EXPECT_FALSE(w.isVisible());
}

TEST(UpgradeProgressWindowTest, WithoutLengthTheBarKeepsItsDefaultRange) {
  EnsureApp();
  UpgradeProgressWindow w;
  w.begin(-1);
  EXPECT_EQ(w.Bar()->maximum(), 100);
  w.setProgress("5000/-1", 5000);
  Shot(w, "no-length");
  EXPECT_EQ(w.Bar()->value(), 100);  // past the range: full, not blank
  EXPECT_EQ(w.Label()->text(), "5000/-1");
  // Longer than an int counts: the bar still covers it.
  w.begin(qint64(6) << 30);
  w.setProgress("half", qint64(3) << 30);
  EXPECT_NEAR(double(w.Bar()->value()) / w.Bar()->maximum(), 0.5, 0.001);
}

}  // namespace
