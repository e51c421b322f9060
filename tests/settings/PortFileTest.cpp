/*
 * Runs the port.txt reader over a table of file contents and compares the whole result. The first
 * line has to be a port from 1 to 65535. A second line gives the caption and title, and only then
 * is the status text, the port in digits, set too. No file at all yields a default port and
 * caption, while a bad first line leaves the settings unset and fills Problem.
 */
#include "settings/PortFile.h"

#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"

namespace zul {
using namespace zul::settings;
namespace {

// An empty optional here demands that the setting be unset; it does not mean unchecked.
struct PortCase {
  const char* name;
  const char* file;  // nullptr: no port.txt
  std::optional<int> port;
  std::optional<QString> caption;
  std::optional<QString> title;
  std::optional<QString> status;
  const char* problem = "";  // how the file's problem ends, after its path
};

class PortFileTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortFileTest, AppliesWhatCanBeRead) {
  QTemporaryDir dir;
  const PortCase& c = GetParam();
  // An empty string still creates a file, so the Empty row tests a file of no bytes and Missing
  // tests no file.
  if (c.file) testing::WriteAll(dir.filePath("port.txt"), c.file);
  const PortSettings s = LoadPortSettings(dir.path());
  EXPECT_EQ(s.Port, c.port);
  EXPECT_EQ(s.Caption, c.caption);
  EXPECT_EQ(s.Title, c.title);
  EXPECT_EQ(s.StatusPanel, c.status);
  // The path is put in front at run time because the temporary directory differs on each run.
  if (*c.problem)
    EXPECT_EQ(s.Problem, dir.filePath("port.txt") + QString::fromLatin1(c.problem));
  else
    EXPECT_EQ(s.Problem, QString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortFileTest,
    ::testing::Values(
        PortCase{"Missing", nullptr, 25002, QString("ZUL Free Server 2.0"), std::nullopt, std::nullopt},
        PortCase{"PortAndCaptionCrLf", "25010\r\nMy Server\r\n", 25010, QString("My Server"),
                 QString("My Server"), QString("25010")},
        PortCase{"PortAndCaptionLf", "4000\nCaption", 4000, QString("Caption"), QString("Caption"),
                 QString("4000")},
        PortCase{"NoSecondLine", "25010\r\n", 25010, std::nullopt, std::nullopt, std::nullopt},
        PortCase{"PortNotANumber", "port\r\nCaption\r\n", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, ": line 1: \"port\" is not a port number from 1 to 65535"},
        PortCase{"PortOutOfRange", "70000\r\nCaption\r\n", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, ": line 1: \"70000\" is not a port number from 1 to 65535"},
        PortCase{"PortZero", "0\r\nCaption\r\n", std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, ": line 1: \"0\" is not a port number from 1 to 65535"},
        PortCase{"HighestPort", "65535\n", 65535, std::nullopt, std::nullopt, std::nullopt},
        PortCase{"Empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 ": line 1: \"\" is not a port number from 1 to 65535"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zul
