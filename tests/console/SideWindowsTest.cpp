// The operator's side windows: what they show (rendered offscreen) and what their buttons do.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "ConsoleTestSupport.h"
#include "console/DnsRegisterWindow.h"
#include "console/GlobalAddressWindow.h"
#include "console/InfoWindow.h"
#include "console/SystemMessageWindow.h"

using namespace zul::console;
namespace server = zul::server;
using namespace zul::console_test;

namespace {

// Renders the widget and keeps the picture in the output directory. A failed save marks the test
// as failed, but the image is still returned for the pixel checks.
QImage Shot(QWidget& w, const QString& name) {
  const QImage grab = w.grab().toImage();
  EXPECT_TRUE(grab.save(OutputDir() + "/side-" + name + ".png"));
  return grab;
}

// Every label's text, and that each label drew some text.
QStringList ShownLabels(QWidget& w, const QImage& grab) {
  QStringList texts;
  // The search goes through all nested children, so a label added anywhere in the window changes
  // the result. A label with no text fails the pixel check.
  for (QLabel* l : w.findChildren<QLabel*>()) {
    texts << l->text();
    EXPECT_GT(DarkPixels(PartOf(grab, &w, l), l->rect()), 10) << l->text().toStdString();
  }
  return texts;
}

TEST(SystemMessageWindowTest, SendsTheLinesEachEndedByCrLfThenCloses) {
  EnsureApp();
  std::vector<std::string> sent;
  // The window hands its text to this callback; collecting it here shows exactly what would be
  // sent, and how often.
  SystemMessageWindow w([&](const std::string& t, auto) { sent.push_back(t); });
  EXPECT_EQ(w.windowTitle(), "Broadcast System Message To All Users");
  EXPECT_EQ(w.size(), QSize(435, 374));
  EXPECT_FALSE(w.Open(false));  // the server is stopped
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(w.Open(true));

  w.MessageEdit()->setPlainText("Server restarts at noon\nPlease log off");
  const QImage grab = Shot(w, "system-message");
  // Exactly two labels are expected, and each must have drawn its text.
  EXPECT_EQ(ShownLabels(w, grab).size(), 2);
  EXPECT_TRUE(w.DeveloperNotes()->isReadOnly());
  EXPECT_EQ(w.SendButton()->text(), "Send Message");
  w.SendButton()->click();
  ASSERT_EQ(sent.size(), 1u);
  // The last line gets its CR LF too, although the memo text does not end in a line break.
  EXPECT_EQ(sent[0], "Server restarts at noon\r\nPlease log off\r\n");
  EXPECT_FALSE(w.isVisible());

  // An empty memo still sends, an empty text; the text is kept for the next showing.
  w.Open(true);
  EXPECT_EQ(w.MessageEdit()->toPlainText(), "Server restarts at noon\nPlease log off");
  w.MessageEdit()->clear();
  w.SendButton()->click();
  // An empty memo gives an empty text, not a lone CR LF.
  EXPECT_EQ(sent.back(), "");
  w.Open(true);
  w.CloseButton()->click();
  EXPECT_FALSE(w.isVisible());
  // Closing sends nothing: the count stays at the two messages sent before.
  EXPECT_EQ(sent.size(), 2u);

  // Text the clients could only get as "?" is refused, and the window stays open with it.
  QStringList shown;
  // Takes the refusal text that the window would otherwise show to the operator.
  w.ShowMessage = [&](const QString& m) { shown << m; };
  w.Open(true);
  w.MessageEdit()->setPlainText(QString::fromUtf8("\uc548\ub155"));
  w.SendButton()->click();
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(shown, QStringList{"Can not use characters outside Latin-1 in a system message"});
  EXPECT_TRUE(w.isVisible());
}

TEST(SystemMessageWindowTest, MessageFitsItsOneByteLength) {
  EnsureApp();
  std::vector<std::string> sent;
  SystemMessageWindow w([&](const std::string& t, auto) { sent.push_back(t); });
  w.MessageEdit()->setPlainText(QString(300, 'x'));
  // The limit already applies to text set in the memo: 300 characters are cut to 255.
  EXPECT_EQ(w.MessageEdit()->toPlainText().size(), 255);
  // Line breaks count twice, as they are sent.
  w.MessageEdit()->setPlainText(QString(100, 'a') + "\n" + QString(200, 'b'));
  // 100 + 1 + 153 = 254 characters in the memo, but the break is sent as two bytes: 100 + 2 + 153
  // = 255.
  EXPECT_EQ(w.MessageEdit()->toPlainText().size(), 254);
  w.SendButton()->click();
  // The closing CR LF would bring these 255 bytes to 257, so the text is cut once more when it is
  // sent.
  EXPECT_LE(sent[0].size(), 255u);
  // Text is sent as Latin-1, so the accented letter takes one byte, not the two it has in UTF-8.
  EXPECT_EQ(SystemMessageWindow::MessageText(QString::fromUtf8("caf\u00e9")), "caf\xe9\r\n");
  // A tab is sent as a space.
  EXPECT_EQ(SystemMessageWindow::MessageText("a\tb\nc"), "a b\r\nc\r\n");
  // Cut to 255 bytes through the last line's CR LF: no lone CR is left.
  EXPECT_EQ(SystemMessageWindow::MessageText(QString(254, 'x')), std::string(254, 'x'));
  // 253 + 2 = 255 just fits. With 254 characters only the CR would fit, so the whole line end is
  // dropped.
  EXPECT_EQ(SystemMessageWindow::MessageText(QString(253, 'x')), std::string(253, 'x') + "\r\n");
}

// Every instance is offered in cluster mode only, and a choice left ticked does not outlive it.
TEST(SystemMessageWindowTest, EveryInstanceIsOfferedOnlyInClusterMode) {
  EnsureApp();
  using Reach = server::ServerOperations::Reach;
  std::vector<Reach> reached;
  SystemMessageWindow w([&](const std::string&, Reach r) { reached.push_back(r); });
  // Without a second argument Open treats the server as not clustered and hides the box.
  ASSERT_TRUE(w.Open(true));
  EXPECT_FALSE(w.EveryInstanceBox()->isVisible());
  w.SendButton()->click();
  ASSERT_TRUE(w.Open(true, true));
  EXPECT_TRUE(w.EveryInstanceBox()->isVisible());
  w.EveryInstanceBox()->setChecked(true);
  w.SendButton()->click();
  // The box was ticked in the last showing. Opened outside cluster mode it is hidden, and the send
  // below must fall back to this instance.
  ASSERT_TRUE(w.Open(true, false));
  EXPECT_FALSE(w.EveryInstanceBox()->isVisible());
  w.SendButton()->click();
  EXPECT_EQ(reached, (std::vector<Reach>{Reach::ThisInstance, Reach::EveryInstance, Reach::ThisInstance}));
}

TEST(DnsRegisterWindowTest, PostKeepsTheEntriesAndBuyOpensTheSite) {
  EnsureApp();
  DnsRegisterWindow w(QUrl("https://shop.example/dns"));
  QList<QUrl> opened;
  // Replaces the opening of the site, so the test records the address and starts no browser.
  w.OpenSite = [&](const QUrl& u) { opened << u; };
  EXPECT_EQ(w.windowTitle(), "ZUL Domain Name Service");
  EXPECT_EQ(w.size(), QSize(371, 303));
  QStringList items;
  for (int i = 0; i < w.Domain()->count(); ++i) items << w.Domain()->itemText(i);
  EXPECT_EQ(items, (QStringList{"arx", "zul", "us", "com", "net", "kor", "edu"}));
  EXPECT_EQ(w.Domain()->currentText(), "arx");
  // The trailing space is part of the caption.
  EXPECT_EQ(w.BuyButton()->text(), "Buy ");

  w.show();
  const QImage grab = Shot(w, "dns-register");
  const QStringList labels = ShownLabels(w, grab);
  EXPECT_TRUE(labels.contains("Server IP "));
  EXPECT_TRUE(labels.contains("Posted message usually updated in 1 day."));
  EXPECT_TRUE(labels.contains("You can get ZUL DNS Account,  You can buy it online.(200 USD a year)"));
  const QLabel* navy = w.findChild<QLabel*>("OfferLabel");
  const QImage part = PartOf(grab, &w, navy);
  // Looks for the exact navy of the offer text. Smoothed letter edges have other shades, so only a
  // few exact pixels are asked for.
  EXPECT_GT(PixelsOf(part, part.rect(), qRgb(0, 0, 128)), 5);

  w.BuyButton()->click();
  EXPECT_EQ(opened, QList<QUrl>{QUrl("https://shop.example/dns")});
  // Buying does not end the dialog; only Post and Cancel do.
  EXPECT_TRUE(w.isVisible());

  const char* entries[4] = {"12345", "203.0.113.5", "25002", "myserver"};
  // The cast turns 0 to 3 into the four fields, and the check below reads them back in the same
  // order.
  for (int i = 0; i < 4; ++i) w.FieldEdit(DnsRegisterWindow::Field(i))->setText(entries[i]);
  w.Domain()->setCurrentText("net");
  w.PostButton()->click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.result(), QDialog::Accepted);
  // Shown again after Post, the same window object still holds the entries and the chosen domain.
  w.show();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.FieldEdit(DnsRegisterWindow::Field(i))->text(), entries[i]);
  EXPECT_EQ(w.Domain()->currentText(), "net");
  w.CancelButton()->click();
  EXPECT_EQ(w.result(), QDialog::Rejected);
}

TEST(GlobalAddressWindowTest, SetGivesTheAddressAndCancelRefuses) {
  EnsureApp();
  GlobalAddressWindow w;
  EXPECT_EQ(w.windowTitle(), "Set Global IP");
  EXPECT_EQ(w.size(), QSize(515, 122));
  w.AddressEdit()->setText("198.51.100.20");
  w.show();
  const QImage grab = Shot(w, "global-address");
  EXPECT_EQ(ShownLabels(w, grab), QStringList{"Type Global IP"});
  // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero timer
  // fires once that loop runs.
  QTimer::singleShot(0, w.SetButton(), &QPushButton::click);
  EXPECT_EQ(w.exec(), QDialog::Accepted);
  EXPECT_TRUE(w.Result());
  EXPECT_EQ(w.Address(), "198.51.100.20");
  QTimer::singleShot(0, w.CancelButton(), &QPushButton::click);
  EXPECT_EQ(w.exec(), QDialog::Rejected);
  // The result follows the latest run: cancelling replaces the true left by the first one.
  EXPECT_FALSE(w.Result());
}

TEST(InfoWindowTest, ShowsTheInformationPageAddress) {
  EnsureApp();
  InfoWindow w(QUrl("https://info.example/zul"));
  EXPECT_EQ(w.size(), QSize(637, 488));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  w.show();
  const QImage grab = Shot(w, "info");
  // The address has to be readable in the page text itself.
  EXPECT_TRUE(w.Browser()->toPlainText().contains("https://info.example/zul"));
  EXPECT_GT(DarkPixels(grab, grab.rect()), 100);
}

}  // namespace
